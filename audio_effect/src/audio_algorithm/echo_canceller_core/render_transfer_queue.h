// Carries render frames from the render side of the echo canceller to its
// capture side, keeping at most the five newest pending. Frames are
// exchanged with the queue's slots, never copied, so the caller always gets
// back a buffer of the same shape.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace webrtcimported {

class RenderTransferQueue {
 public:
  using Frame = std::vector<std::vector<float>>;

  // capacity slots of num_bands x frame_length zeros.
  RenderTransferQueue(size_t capacity, size_t num_bands, size_t frame_length);
  RenderTransferQueue(const RenderTransferQueue&) = delete;
  RenderTransferQueue& operator=(const RenderTransferQueue&) = delete;

  // Exchanges *frame with a free slot, then drops the oldest pending frames
  // beyond five. False, with *frame untouched, when the queue is full or the
  // frame is not of the queue's shape.
  bool Insert(Frame* frame);

  // Exchanges the oldest pending frame with *frame; false when none is
  // pending or the frame is not of the queue's shape.
  bool Remove(Frame* frame);

  size_t Pending() const { return element_count_.load(std::memory_order_acquire); }

  static constexpr size_t kMaxPending = 5;

 private:
  const size_t capacity_;
  const size_t num_bands_;
  const size_t frame_length_;
  std::vector<Frame> slots_;
  size_t write_index_ = 0;
  size_t read_index_ = 0;
  std::atomic<size_t> element_count_{0};
};

}  // namespace webrtcimported
