/*
 * Joins the leftover to the head of each sub-frame and stores the remainder. After four inserts
 * the leftover is itself a full block, which ExtractBlock must empty before the next insert.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/sub_frame_blocker.h"

#include <algorithm>
#include <cassert>

namespace webrtcimported {

SubFrameBlocker::SubFrameBlocker(size_t num_bands) : num_bands_(num_bands), leftover_(num_bands) {}

void SubFrameBlocker::InsertSubFrameAndExtractBlock(
    const std::vector<kivocore::span<float>>& sub_frame, std::vector<std::vector<float>>* block) {
  assert(sub_frame.size() == num_bands_ && block->size() == num_bands_);
  assert(buffered_ < kBlockSize);
  const size_t taken = kBlockSize - buffered_;
  // From an empty leftover, taken runs 64, 48, 32, 16 and kept runs 16, 32, 48, 64.
  const size_t kept = kSubFrameLength - taken;
  for (size_t b = 0; b < num_bands_; ++b) {
    assert(sub_frame[b].size() == kSubFrameLength && (*block)[b].size() == kBlockSize);
    float* out = (*block)[b].data();
    std::copy_n(leftover_[b].data(), buffered_, out);
    std::copy_n(sub_frame[b].data(), taken, out + buffered_);
    // Comes last because it overwrites the leftover copied out above.
    std::copy_n(sub_frame[b].data() + taken, kept, leftover_[b].data());
  }
  buffered_ = kept;
}

void SubFrameBlocker::ExtractBlock(std::vector<std::vector<float>>* block) {
  assert(IsBlockAvailable());
  for (size_t b = 0; b < num_bands_; ++b) {
    std::copy_n(leftover_[b].data(), kBlockSize, (*block)[b].data());
  }
  buffered_ = 0;
}

}  // namespace webrtcimported
