// Produces 64-sample blocks, band by band, from the canceller's 80-sample
// sub-frames, keeping the samples of the last sub-frame that did not fit.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "common_util/span.h"

namespace webrtcimported {

class SubFrameBlocker {
 public:
  explicit SubFrameBlocker(size_t num_bands);
  SubFrameBlocker(const SubFrameBlocker&) = delete;
  SubFrameBlocker& operator=(const SubFrameBlocker&) = delete;

  // The leftover followed by the first samples of the sub-frame (num_bands
  // views of 80) make the block (num_bands x 64); the rest of the sub-frame
  // becomes the leftover. The leftover grows by 16 per call, so the caller
  // extracts a block whenever IsBlockAvailable().
  void InsertSubFrameAndExtractBlock(const std::vector<kivocore::span<float>>& sub_frame,
                                     std::vector<std::vector<float>>* block);

  // A whole block is left over.
  bool IsBlockAvailable() const { return buffered_ == kBlockSize; }

  // Moves the leftover into block.
  void ExtractBlock(std::vector<std::vector<float>>* block);

 private:
  const size_t num_bands_;
  std::vector<std::array<float, kBlockSize>> leftover_;
  size_t buffered_ = 0;  // samples left over in each band
};

}  // namespace webrtcimported
