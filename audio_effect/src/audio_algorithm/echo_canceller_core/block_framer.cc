/*
 * Each band is a short queue whose fill level, buffered_, is shared by all bands, so every call
 * moves the bands in step. Extraction takes 80 samples and adds 64, so the level falls by 16 a
 * call: 64, 48, 32, 16, 0. At 0 a plain InsertBlock has to refill it, which makes five blocks for
 * four sub-frames.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_framer.h"

#include <algorithm>
#include <cassert>

namespace webrtcimported {

BlockFramer::BlockFramer(size_t num_bands)
    : num_bands_(num_bands), buffer_(num_bands), buffered_(kBlockSize) {
  assert(num_bands >= 1 && num_bands <= kMaxNumBands);
  for (auto& band : buffer_) band.fill(0.f);
}

bool BlockFramer::InsertBlock(const std::vector<std::vector<float>>& block) {
  if (!IsBlock(block) || buffered_ + kBlockSize > kCapacity) return false;
  for (size_t b = 0; b < num_bands_; ++b) Append(b, block[b]);
  // Raised only after the loop, because Append writes each band at the old level.
  buffered_ += kBlockSize;
  return true;
}

bool BlockFramer::InsertBlockAndExtractSubFrame(const std::vector<std::vector<float>>& block,
                                                std::vector<kivocore::span<float>>* sub_frame) {
  const bool frame_ok =
      sub_frame->size() == num_bands_ &&
      std::all_of(sub_frame->begin(), sub_frame->end(),
                  [](const kivocore::span<float>& band) { return band.size() == kSubFrameLength; });
  if (!frame_ok || !IsBlock(block)) return false;

  // True only below 16 buffered samples.
  if (buffered_ + kBlockSize < kSubFrameLength) {
    // Too few samples for a sub-frame: keep them all, in order, for the next.
    for (size_t b = 0; b < num_bands_; ++b) {
      Append(b, block[b]);
      std::fill((*sub_frame)[b].begin(), (*sub_frame)[b].end(), 0.f);
    }
    buffered_ += kBlockSize;
    return false;
  }

  // With 48 buffered, 48 come from the buffer and 32 from the block; with 80 or more, the block
  // gives none and is buffered whole.
  const size_t from_buffer = std::min(buffered_, kSubFrameLength);
  const size_t from_block = kSubFrameLength - from_buffer;
  for (size_t b = 0; b < num_bands_; ++b) {
    float* buffer = buffer_[b].data();
    float* out = (*sub_frame)[b].data();
    const float* in = block[b].data();
    std::copy(buffer, buffer + from_buffer, out);
    std::copy(in, in + from_block, out + from_buffer);
    // What stays: the unread buffered samples, then the unread block samples.
    std::copy(buffer + from_buffer, buffer + buffered_, buffer);
    // Must follow the move to the front: with 100 buffered, the block lands at 20 to 83 and would
    // overwrite unread samples at 80 to 83.
    std::copy(in + from_block, in + kBlockSize, buffer + (buffered_ - from_buffer));
  }
  buffered_ = buffered_ + kBlockSize - kSubFrameLength;
  return true;
}

bool BlockFramer::IsBlock(const std::vector<std::vector<float>>& block) const {
  return block.size() == num_bands_ &&
         std::all_of(block.begin(), block.end(),
                     [](const std::vector<float>& band) { return band.size() == kBlockSize; });
}

void BlockFramer::Append(size_t b, kivocore::span<const float> samples) {
  std::copy(samples.begin(), samples.end(), buffer_[b].begin() + buffered_);
}

}  // namespace webrtcimported
