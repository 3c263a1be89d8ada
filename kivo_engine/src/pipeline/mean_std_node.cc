/*
 * Adds up values and their squares per port and turns the sums into means, deviations or both.
 * Sums, frame count and output frame of a port share its index. A fixed port clears its sums for
 * each window, while a variable port carries them from pass to pass until its input ends. Reset
 * must therefore come between streams, or frames of the old one would count in the new.
 */
#include "kivo_engine/src/pipeline/mean_std_node.h"

#if defined(KIVO_STAT_POST_NODES)

#include <algorithm>
#include <cmath>
#include <utility>

#include "kivo_engine/src/common/engine_assert.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {

MeanStdNode::MeanStdNode(std::string name, const std::vector<std::vector<int>>& shapes, int mode)
    : BaseNode(std::move(name)), mode_(mode) {
  KIVO_ASSERT(mode == 0 || mode == 1 || mode == 2);
  for (const std::vector<int>& vec : shapes) {
    KIVO_ASSERT(vec.size() == 2);
    const int frames = vec[0];
    const int length = vec[1];
    // Besides the frame count, this bounds the length at 2^24, so doubling it for kBoth still fits
    // an int.
    if (!(frames == -1 || frames >= 1) || length < 1 || length > (1 << 24)) {
      KIVO_LOG(kLogError) << "Mean and deviation node " << name_ << " refused: shape (" << frames
                          << ", " << length << ")\n";
      usable_ = false;
    }
    in_dims_.push_back(NodeDims(vec));
    out_dims_.push_back(NodeDims({1, mode == kBoth ? 2 * length : length}));
    // A fixed port moves on by its whole window, so windows never overlap: with 4 frames per
    // window, 10 frames give two outputs and leave 2 in the ring.
    frame_shifts_.push_back(frames == -1 ? 1 : frames);
    pad_frames_.push_back(frames == -1 ? 0 : frames);
    pad_types_.push_back(0);
    // Once a shape is refused, this and later ports get empty arrays, so a bad length is never
    // allocated, yet the per-port lists stay aligned.
    const size_t values = usable_ ? static_cast<size_t>(length) : 0;
    sums_.emplace_back(2 * values, 0.0);
    out_.emplace_back(mode == kBoth ? 2 * values : values, 0.0f);
  }
  if (shapes.empty()) usable_ = false;
  in_data_.resize(in_dims_.size());
  frame_counts_.assign(in_dims_.size(), 0);
}

MeanStdNode::~MeanStdNode() = default;

void MeanStdNode::Accumulate(int port, const MatrixCircBuffer& ring, uint64_t n) {
  const size_t length = static_cast<size_t>(in_dims_[port].feat_len_);
  // Sums are doubles because a variable port may add up a very long stream, where floats would
  // soon lose small values.
  std::vector<double>& sums = sums_[port];
  for (uint64_t k = 0; k < n; ++k) {
    const float* x = ring.FrameAt(k);
    for (size_t j = 0; j < length; ++j) {
      const double v = x[j];
      sums[j] += v;
      sums[length + j] += v * v;
    }
  }
}

void MeanStdNode::Emit(int port, MatrixBuff* out) {
  const size_t length = static_cast<size_t>(in_dims_[port].feat_len_);
  const double count = static_cast<double>(frame_counts_[port]);
  const std::vector<double>& sums = sums_[port];
  std::vector<float>& frame = out_[port];
  // With kBoth and length 3, means fill places 0 to 2 and deviations 3 to 5; with deviations alone
  // they start at 0.
  const size_t std_at = mode_ == kBoth ? length : 0;
  for (size_t j = 0; j < length; ++j) {
    // Divides by the count, not the count less one. Values 1 and 3 give sums 4 and 10, so the mean
    // is 2 and the deviation sqrt(5 - 4) = 1. The count must be above 0, which Process ensures.
    const double mean = sums[j] / count;
    // Rounding can leave the variance a hair below 0; it is 0 then.
    const double deviation = std::sqrt(std::max(0.0, sums[length + j] / count - mean * mean));
    if (mode_ != kDeviations) frame[j] = static_cast<float>(mean);
    if (mode_ != kMeans) frame[std_at + j] = static_cast<float>(deviation);
  }
  MatrixCircBuffer& ring = out->buffer;
  if (MakeRoom(&ring, 1, false) > 0) {
    KIVO_LOG(kLogInfo) << "DEBUG: One frame over-written by node " << name_ << "\n";
  }
  ring.PushFrame(frame.data(), static_cast<int64_t>(frame.size()));
}

bool MeanStdNode::Process(const std::vector<MatrixBuff*>& inputs,
                          const std::vector<MatrixBuff*>& outputs, bool grow) {
  if (!usable_) return false;
  bool ran = false;
  for (int p = 0; p < NumInputs(); ++p) {
    MatrixBuff* in = inputs[p];
    MatrixBuff* out = outputs[p];
    MatrixBuffLock in_lock(in);
    MatrixBuffLock out_lock(out);
    MatrixCircBuffer& ring = in->buffer;
    const int64_t window = in_dims_[p].frames_;
    if (window < 0) {
      // Everything that arrives joins the statistics at once.
      frame_counts_[p] += static_cast<int64_t>(ring.Count());
      Accumulate(p, ring, ring.Count());
      // The frames now live on in the sums, so the ring can be emptied and need not hold the whole
      // stream.
      ring.Reset();
      // No frame at all has no statistics.
      if (in->input_end && frame_counts_[p] > 0) {
        if (grow) MakeRoom(&out->buffer, 1, true);
        Emit(p, out);
        ran = true;
      }
      continue;
    }
    while (ring.Count() >= static_cast<uint64_t>(window)) {
      // Each window starts from zero sums and sets its count outright, so nothing of the previous
      // window carries over.
      std::fill(sums_[p].begin(), sums_[p].end(), 0.0);
      frame_counts_[p] = window;
      Accumulate(p, ring, static_cast<uint64_t>(window));
      // Pops only after the sums are taken, since Accumulate reads the frames in place.
      ring.PopFrames(static_cast<uint64_t>(frame_shifts_[p]));
      if (grow) MakeRoom(&out->buffer, 1, true);
      Emit(p, out);
      ran = true;
      if (!grow) break;
    }
  }
  return ran;
}

int MeanStdNode::Reset() {
  // Counts and sums must be cleared together, as Emit divides one by the other.
  std::fill(frame_counts_.begin(), frame_counts_.end(), 0);
  for (std::vector<double>& sums : sums_) std::fill(sums.begin(), sums.end(), 0.0);
  return 0;
}

}  // namespace kivo

#endif  // KIVO_STAT_POST_NODES
