/*
 * Moves frames between rings and a node's own storage: inputs are copied into in_data_, room is
 * made in an output ring, and results are pushed into it. GatherInput leaves the frames in the
 * ring, so popping them is up to the caller. MakeRoom has to come before ScatterOutput, which
 * pushes without checking for space.
 */
#include "kivo_engine/src/pipeline/base_node.h"

#include <algorithm>
#include <cstring>

#include "kivo_engine/src/common/engine_assert.h"

namespace kivo {

void BaseNode::AllocateInputData() {
  in_data_.resize(in_dims_.size());
  for (size_t i = 0; i < in_dims_.size(); ++i) {
    if (in_dims_[i].frames_ > 0)
      in_data_[i].assign(static_cast<size_t>(in_dims_[i].total_len_), 0.0f);
  }
}

void BaseNode::GatherInput(int port, const MatrixCircBuffer& ring) {
  KIVO_ASSERT(port >= 0 && port < NumInputs() && static_cast<size_t>(port) < in_data_.size());
  const NodeDims& dims = in_dims_[port];
  const size_t length = static_cast<size_t>(dims.feat_len_);
  KIVO_ASSERT(ring.FrameLength() == dims.feat_len_);
  std::vector<float>& out = in_data_[port];
  uint64_t frames = 0;
  if (dims.frames_ > 0) {
    frames = static_cast<uint64_t>(dims.frames_);
    KIVO_ASSERT(ring.Count() >= frames && out.size() >= frames * length);
  } else {
    KIVO_ASSERT(dims.frames_ < 0);
    const uint64_t multiple = static_cast<uint64_t>(-static_cast<int64_t>(dims.frames_));
    // For a port of -4, 10 held frames give 2 blocks, so 8 are copied; 3 held frames give 1 block,
    // whose fourth frame stays zero.
    const uint64_t blocks = std::max<uint64_t>(1, ring.Count() / multiple);
    // assign keeps the capacity, so later growing passes of the same size
    // reuse the storage.
    out.assign(static_cast<size_t>(multiple * blocks) * length, 0.0f);
    frames = std::min(multiple * blocks, ring.Count());
  }
  for (uint64_t k = 0; k < frames; ++k) {
    std::memcpy(out.data() + k * length, ring.FrameAt(k), length * sizeof(float));
  }
}

uint64_t BaseNode::MakeRoom(MatrixCircBuffer* ring, uint64_t frames, bool grow) {
  if (ring->FreeSpace() >= frames) return 0;
  if (grow) {
    // Starts from at least 1, since doubling 0 would never end. A ring of 4 that holds 3 and needs
    // 6 more goes to 8, then 16.
    uint64_t capacity = std::max<uint64_t>(ring->Capacity(), 1);
    while (capacity - ring->Count() < frames) capacity *= 2;
    if (ring->Grow(static_cast<int>(ring->FrameLength()), capacity) == 0) return 0;
  }
  // Reached without grow, or when Grow fails. A ring of 4 with 1 free frame drops its 2 oldest for
  // 3 new ones.
  const uint64_t lost = frames - ring->FreeSpace();
  ring->PopFrames(lost);
  return lost;
}

void BaseNode::ScatterOutput(int port, MatrixCircBuffer* ring, kivocore::span<const float> data) {
  KIVO_ASSERT(port >= 0 && port < NumOutputs());
  const size_t length = static_cast<size_t>(out_dims_[port].feat_len_);
  KIVO_ASSERT(length > 0);
  const size_t frames = data.size() / length;
  for (size_t k = 0; k < frames; ++k) {
    ring->PushFrame(data.data() + k * length, static_cast<int64_t>(length));
  }
}

}  // namespace kivo
