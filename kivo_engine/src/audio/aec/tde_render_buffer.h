// Keeps the decimated render history of the delay estimation, one 40-sample
// sub-block per 10 ms render frame, and watches the balance between render
// and capture frames: an overrun or a reader lagging too far behind starts
// the history again.
#pragma once

#include <cstddef>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/audio/aec/aec_config.h"
#include "kivo_engine/src/audio/aec/decimator.h"
#include "kivo_engine/src/audio/aec/downsampled_render_buffer.h"

namespace kivo {

class TdeRenderBuffer {
 public:
  enum Status : int { kOk = 0, kRenderUnderrun = 1, kRenderOverrun = 2, kExcessRender = 2 };
  static constexpr size_t kSubBlockSize = 40;

  // Throws std::invalid_argument for settings it cannot run (AecFrameSize).
  TdeRenderBuffer(const AecConfig& config, int sample_rate);
  TdeRenderBuffer(const TdeRenderBuffer&) = delete;
  TdeRenderBuffer& operator=(const TdeRenderBuffer&) = delete;

  // Empties the history (the read index meets the write index).
  void Reset();
  // One 10 ms render frame (sample_rate / 100 samples, 16-bit range);
  // answers kRenderOverrun when the writer caught up with the reader (the
  // history then starts again), else kOk.
  int Insert(kivocore::span<const float> frame);
  // Once per 10 ms capture frame: kExcessRender (and a reset) when the
  // reader lagged more than the allowed number of sub-blocks throughout the
  // last check interval, kRenderUnderrun (indices unchanged) when no render
  // sub-block is waiting, else kOk after taking one.
  int PrepareCaptureProcessing();

  const DownsampledRenderBuffer& downsampled_render() const { return history_; }
  size_t frame_size() const { return frame_size_; }

 private:
  bool DetectExcessRender();

  const AecConfig config_;
  const size_t frame_size_;
  DownsampledRenderBuffer history_;
  Decimator decimator_;
  std::vector<float> decimated_;
  size_t excess_render_counter_ = 0;
  int min_level_ = 0;
};

}  // namespace kivo
