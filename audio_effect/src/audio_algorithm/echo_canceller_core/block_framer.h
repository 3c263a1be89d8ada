// Produces the 80-sample sub-frames of the canceller's output from its
// processed 64-sample blocks, band by band, keeping the samples of the last
// block that did not fit into a sub-frame.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "common_util/span.h"

namespace webrtcimported {

class BlockFramer {
 public:
  // num_bands is 1 to 3. Each band starts with 64 buffered zeros, the
  // framer's latency.
  explicit BlockFramer(size_t num_bands);
  BlockFramer(const BlockFramer&) = delete;
  BlockFramer& operator=(const BlockFramer&) = delete;

  // Buffers a block (num_bands x 64 samples) behind what is buffered. The
  // caller inserts a block whenever four sub-frames have emptied the buffer;
  // false, with nothing changed, when the block does not fit or its shape is
  // wrong.
  bool InsertBlock(const std::vector<std::vector<float>>& block);

  // Writes the buffered samples followed by the first samples of the block
  // into the sub-frame (num_bands views of 80 samples) and buffers the rest of
  // the block. When the buffer and the block together hold fewer than 80
  // samples, the block is only buffered, the sub-frame is silence and the
  // answer is false; false too, with nothing changed, for a wrong shape.
  bool InsertBlockAndExtractSubFrame(const std::vector<std::vector<float>>& block,
                                     std::vector<kivocore::span<float>>* sub_frame);

 private:
  // Twice a block: room for a block inserted while one is still buffered.
  static constexpr size_t kCapacity = 2 * kBlockSize;

  bool IsBlock(const std::vector<std::vector<float>>& block) const;
  // Appends the samples of block band b behind what band b holds.
  void Append(size_t b, kivocore::span<const float> samples);

  const size_t num_bands_;
  std::vector<std::array<float, kCapacity>> buffer_;
  size_t buffered_;  // samples held by each band
};

}  // namespace webrtcimported
