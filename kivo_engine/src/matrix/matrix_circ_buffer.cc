/*
 * Keeps a queue of frames in the matrix's columns with a head slot, a tail slot and a count.
 * PushFrame writes at the tail and the pops advance the head, both modulo the capacity. Head
 * equals tail in a full ring as well as in an emptied one, so only the count tells the two apart.
 * The ring needs a capacity from Grow before a push can succeed, and Grow relies on Resize leaving
 * the held frames in their slots.
 */
#include "kivo_engine/src/matrix/matrix_circ_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

// Reset parks both cursors here. No slot is computed from this value, since the next push into an
// empty ring sets both to 0.
constexpr uint64_t kEmptyCursor = ~uint64_t{0};

// Whether a ring of this shape fits the matrix's 32-bit element count.
bool ShapeFits(int rows, uint64_t cols) {
  // Bounding both factors first keeps the 64-bit product below from overflowing.
  if (rows < 0 || cols > static_cast<uint64_t>(INT32_MAX)) return false;
  const uint64_t stride = (static_cast<uint64_t>(rows) + 3) & ~uint64_t{3};
  return stride * cols <= static_cast<uint64_t>(INT32_MAX);
}

}  // namespace

void MatrixCircBuffer::Reset() {
  head_ = kEmptyCursor;
  tail_ = kEmptyCursor;
  count_ = 0;
}

float* MatrixCircBuffer::FrameAt(uint64_t i) {
  if (i >= count_) return nullptr;
  return ColumnPtr(static_cast<int64_t>((head_ + i) % Capacity()));
}

const float* MatrixCircBuffer::FrameAt(uint64_t i) const {
  if (i >= count_) return nullptr;
  return ColumnPtr(static_cast<int64_t>((head_ + i) % Capacity()));
}

void MatrixCircBuffer::PopFront() {
  if (count_ == 0) return;
  head_ = (head_ + 1) % Capacity();
  --count_;
}

uint64_t MatrixCircBuffer::PopFrames(uint64_t n) {
  const uint64_t dropped = std::min(n, count_);
  if (dropped > 0) {
    head_ = (head_ + dropped) % Capacity();
    count_ -= dropped;
  }
  return n;
}

int MatrixCircBuffer::PushFrame(const float* frame, int64_t length) {
  if (count_ >= Capacity() || length != FrameLength() || frame == nullptr) return -1;
  if (count_ == 0) head_ = tail_ = 0;
  std::memcpy(ColumnPtr(static_cast<int64_t>(tail_)), frame,
              static_cast<size_t>(length) * sizeof(float));
  tail_ = (tail_ + 1) % Capacity();
  ++count_;
  return 0;
}

void MatrixCircBuffer::Resize(int rows, int cols) {
  if (rows == NumRows() && cols == NumCols()) return;
  // The old storage stays alive through this share while the new one is made.
  const ColMajorMatrix<float> old(*this);
  ColMajorMatrix<float>::Resize(rows, cols);
  // A raw byte copy keeps each frame in its slot only while the stride is unchanged, which Grow
  // ensures by refusing another frame length while frames are held.
  if (old.SizeInBytes() > 0 && old.SizeInBytes() < SizeInBytes()) {
    std::memcpy(Data(), old.Data(), static_cast<size_t>(old.SizeInBytes()));
  }
}

int MatrixCircBuffer::Grow(int rows, uint64_t capacity) {
  if (count_ == 0) {
    if (!ShapeFits(rows, capacity)) return -1;
    try {
      Resize(rows, static_cast<int>(capacity));
    } catch (const std::bad_alloc&) {
      return -1;
    }
    return 0;
  }
  if (rows != FrameLength()) {
    KIVO_LOG(kLogError) << "Col first matrix: rows mismatch: " << rows << " vs " << FrameLength();
    return -1;
  }
  const uint64_t old_capacity = Capacity();
  if (capacity <= old_capacity) return 0;
  // The frames lie in one run here, so they stay in order without being moved.
  if (head_ < tail_) {
    if (!ShapeFits(rows, capacity)) return -1;
    try {
      Resize(rows, static_cast<int>(capacity));
    } catch (const std::bad_alloc&) {
      return -1;
    }
    return 0;
  }
  // Wrapped (or full): the frames before the tail move behind the old end,
  // so the ring runs without a break from the head again.
  const uint64_t new_capacity = old_capacity + std::max(tail_, capacity - old_capacity);
  if (!ShapeFits(rows, new_capacity)) return -1;
  try {
    Resize(rows, static_cast<int>(new_capacity));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (tail_ > 0) {
    std::memcpy(ColumnPtr(static_cast<int64_t>(old_capacity)), ColumnPtr(0),
                static_cast<size_t>(tail_ * static_cast<uint64_t>(Stride())) * sizeof(float));
  }
  // In a full ring of 4 slots with the tail at 2, a request for 5 gives 4 + max(2, 1) = 6 slots
  // and a tail of (2 + 4) % 6 = 0, so it is full again.
  tail_ = (tail_ + old_capacity) % new_capacity;
  return 0;
}

}  // namespace kivo
