/*
 * A ring of preallocated frames whose buffers change hands by swapping. Insert fills the write
 * slot and then calls Remove itself to shed the oldest frames.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_transfer_queue.h"

#include <utility>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/frame_samples.h"

namespace webrtcimported {

RenderTransferQueue::RenderTransferQueue(size_t capacity, size_t num_bands, size_t frame_length)
    : capacity_(capacity),
      num_bands_(num_bands),
      frame_length_(frame_length),
      slots_(capacity, Frame(num_bands, std::vector<float>(frame_length, 0.f))) {}

bool RenderTransferQueue::Insert(Frame* frame) {
  if (!IsFrameOfShape(*frame, num_bands_, frame_length_) ||
      element_count_.load(std::memory_order_acquire) == capacity_) {
    return false;
  }
  std::swap(*frame, slots_[write_index_]);
  // Counted only after the swap, so a non-zero count means the frame is already in its slot.
  element_count_.fetch_add(1, std::memory_order_acq_rel);
  write_index_ = write_index_ + 1 == capacity_ ? 0 : write_index_ + 1;
  // The oldest pending frames are dropped into *frame, which is recycled.
  while ((capacity_ + write_index_ - read_index_) % capacity_ > kMaxPending) {
    // With capacity 8, write index 2 and read index 4, (8 + 2 - 4) % 8 = 6 are pending, so one is
    // dropped. At capacities up to five this never runs, and a full queue refuses frames instead.
    if (!Remove(frame)) return false;
  }
  return true;
}

bool RenderTransferQueue::Remove(Frame* frame) {
  if (!IsFrameOfShape(*frame, num_bands_, frame_length_) ||
      element_count_.load(std::memory_order_acquire) == 0)
    return false;
  std::swap(*frame, slots_[read_index_]);
  element_count_.fetch_sub(1, std::memory_order_acq_rel);
  read_index_ = read_index_ + 1 == capacity_ ? 0 : read_index_ + 1;
  return true;
}

}  // namespace webrtcimported
