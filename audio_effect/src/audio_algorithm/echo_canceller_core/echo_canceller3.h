// Produces the echo-cancelled capture signal from 10 ms frames of band-split
// render and capture audio: frames are cut into 64-sample blocks for the
// block processor and its output is framed back into the capture frame.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_framer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_processor.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/cascaded_biquad_filter.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_control.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_frame_writer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_transfer_queue.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/sub_frame_blocker.h"
#include "common_util/span.h"

namespace webrtcimported {

// The one-section high-pass of the canceller's lowest band at its rate (8 or
// 16 kHz).
BiQuadCoefficients EchoCancellerHighPassCoefficients(int sample_rate_hz);

class EchoCanceller3 final : public EchoControl {
 public:
  // sample_rate_hz is 8000, 16000, 32000 or 48000; frames then hold 1, 1, 2
  // or 3 bands of 80, 160, 160 or 160 samples in the 16-bit range.
  EchoCanceller3(const EchoCanceller3Config& config, int sample_rate_hz, bool use_highpass_filter);
  // Runs on the given block processor instead of the one the factory makes.
  EchoCanceller3(const EchoCanceller3Config& config, int sample_rate_hz, bool use_highpass_filter,
                 std::unique_ptr<BlockProcessor> block_processor);
  ~EchoCanceller3() override;
  EchoCanceller3(const EchoCanceller3&) = delete;
  EchoCanceller3& operator=(const EchoCanceller3&) = delete;

  // Frames of another band count or band length are ignored, capture frames
  // left as they are. Non-finite samples are taken as 0 and samples beyond
  // the 16-bit range as its limits.
  void AnalyzeRender(const std::vector<std::vector<float>>& render) override;
  void AnalyzeCapture(const std::vector<std::vector<float>>& capture) override;
  void ProcessCapture(std::vector<std::vector<float>>* capture, bool level_change) override;
  EchoMetrics GetMetrics() const override;
  void SetAudioBufferDelay(size_t delay_ms) override;

 private:
  // Blocks and buffers every render frame that is waiting in the queue.
  void EmptyRenderQueue();
  // Points the sub-frame views at sub-frame j of frame.
  void PointViews(std::vector<std::vector<float>>* frame, size_t j);
  void ProcessCaptureSubFrame(std::vector<std::vector<float>>* capture, size_t j,
                              bool level_change);

  const EchoCanceller3Config config_;
  const int sample_rate_hz_;
  const size_t num_bands_;
  const size_t frame_length_;
  BlockFramer output_framer_;
  SubFrameBlocker capture_blocker_;
  SubFrameBlocker render_blocker_;
  RenderTransferQueue render_transfer_queue_;
  std::unique_ptr<BlockProcessor> block_processor_;
  std::vector<std::vector<float>> render_queue_output_frame_;
  std::unique_ptr<CascadedBiQuadFilter> capture_highpass_filter_;
  bool saturated_capture_ = false;
  std::vector<std::vector<float>> block_;
  std::vector<kivocore::span<float>> sub_frame_view_;
  RenderFrameWriter render_writer_;
};

}  // namespace webrtcimported
