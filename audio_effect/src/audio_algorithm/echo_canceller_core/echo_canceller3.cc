#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3.h"

#include <cmath>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/frame_samples.h"

namespace webrtcimported {
namespace {

// Render frames waiting for the capture side beyond the five newest are
// dropped long before the queue fills.
constexpr size_t kRenderTransferQueueSize = 100;

// Samples at or beyond this magnitude mark the capture frame as saturated.
constexpr float kSaturationLimit = 32700.f;

size_t FrameLength(int sample_rate_hz) {
  return static_cast<size_t>(LowestBandRate(sample_rate_hz) / 100);
}

std::unique_ptr<CascadedBiQuadFilter> MakeHighPass(bool use_highpass_filter, int sample_rate_hz) {
  if (!use_highpass_filter) return nullptr;
  return std::make_unique<CascadedBiQuadFilter>(EchoCancellerHighPassCoefficients(sample_rate_hz),
                                                1);
}

}  // namespace

BiQuadCoefficients EchoCancellerHighPassCoefficients(int sample_rate_hz) {
  if (sample_rate_hz == 8000) {
    return {{0.94598f, -1.89195f, 0.94598f}, {-1.88903f, 0.89487f}};
  }
  return {{0.97261f, -1.94523f, 0.97261f}, {-1.94448f, 0.94598f}};
}

EchoCanceller3::EchoCanceller3(const EchoCanceller3Config& config, int sample_rate_hz,
                               bool use_highpass_filter)
    : EchoCanceller3(config, sample_rate_hz, use_highpass_filter,
                     BlockProcessor::Create(config, sample_rate_hz)) {}

EchoCanceller3::EchoCanceller3(const EchoCanceller3Config& config, int sample_rate_hz,
                               bool use_highpass_filter,
                               std::unique_ptr<BlockProcessor> block_processor)
    : config_(config),
      sample_rate_hz_(sample_rate_hz),
      num_bands_(NumBandsForRate(sample_rate_hz)),
      frame_length_(FrameLength(sample_rate_hz)),
      output_framer_(num_bands_),
      capture_blocker_(num_bands_),
      render_blocker_(num_bands_),
      render_transfer_queue_(kRenderTransferQueueSize, num_bands_, frame_length_),
      block_processor_(std::move(block_processor)),
      render_queue_output_frame_(num_bands_, std::vector<float>(frame_length_, 0.f)),
      capture_highpass_filter_(MakeHighPass(use_highpass_filter, sample_rate_hz)),
      block_(num_bands_, std::vector<float>(kBlockSize, 0.f)),
      sub_frame_view_(num_bands_),
      render_writer_(&render_transfer_queue_, MakeHighPass(use_highpass_filter, sample_rate_hz),
                     frame_length_, num_bands_) {}

EchoCanceller3::~EchoCanceller3() = default;

void EchoCanceller3::AnalyzeRender(const std::vector<std::vector<float>>& render) {
  render_writer_.Insert(render);
}

void EchoCanceller3::AnalyzeCapture(const std::vector<std::vector<float>>& capture) {
  if (!IsFrameOfShape(capture, num_bands_, frame_length_)) return;
  saturated_capture_ = false;
  for (const auto& band : capture) {
    for (float v : band) {
      if (v >= kSaturationLimit || v <= -kSaturationLimit) {
        saturated_capture_ = true;
        return;
      }
    }
  }
}

void EchoCanceller3::ProcessCapture(std::vector<std::vector<float>>* capture, bool level_change) {
  if (!IsFrameOfShape(*capture, num_bands_, frame_length_)) return;
  for (auto& band : *capture) LimitToSampleRange(band);

  EmptyRenderQueue();
  if (capture_highpass_filter_) capture_highpass_filter_->Process((*capture)[0]);

  ProcessCaptureSubFrame(capture, 0, level_change);
  if (sample_rate_hz_ != 8000) ProcessCaptureSubFrame(capture, 1, level_change);

  if (capture_blocker_.IsBlockAvailable()) {
    capture_blocker_.ExtractBlock(&block_);
    block_processor_->ProcessCapture(level_change, saturated_capture_, &block_);
    output_framer_.InsertBlock(block_);
  }
}

void EchoCanceller3::ProcessCaptureSubFrame(std::vector<std::vector<float>>* capture, size_t j,
                                            bool level_change) {
  PointViews(capture, j);
  capture_blocker_.InsertSubFrameAndExtractBlock(sub_frame_view_, &block_);
  block_processor_->ProcessCapture(level_change, saturated_capture_, &block_);
  output_framer_.InsertBlockAndExtractSubFrame(block_, &sub_frame_view_);
}

void EchoCanceller3::EmptyRenderQueue() {
  while (render_transfer_queue_.Remove(&render_queue_output_frame_)) {
    const size_t sub_frames = sample_rate_hz_ == 8000 ? 1 : 2;
    for (size_t j = 0; j < sub_frames; ++j) {
      PointViews(&render_queue_output_frame_, j);
      render_blocker_.InsertSubFrameAndExtractBlock(sub_frame_view_, &block_);
      block_processor_->BufferRender(block_);
    }
    if (render_blocker_.IsBlockAvailable()) {
      render_blocker_.ExtractBlock(&block_);
      block_processor_->BufferRender(block_);
    }
  }
}

void EchoCanceller3::PointViews(std::vector<std::vector<float>>* frame, size_t j) {
  for (size_t b = 0; b < num_bands_; ++b) {
    sub_frame_view_[b] =
        kivocore::span<float>((*frame)[b].data() + kSubFrameLength * j, kSubFrameLength);
  }
}

EchoMetrics EchoCanceller3::GetMetrics() const {
  EchoMetrics metrics;
  block_processor_->GetMetrics(&metrics);
  return metrics;
}

void EchoCanceller3::SetAudioBufferDelay(size_t delay_ms) {
  block_processor_->SetAudioBufferDelay(delay_ms);
}

}  // namespace webrtcimported
