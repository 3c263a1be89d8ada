#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_processor.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_processor_metrics.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace webrtcimported {
namespace {

class BlockProcessorImpl final : public BlockProcessor {
 public:
  BlockProcessorImpl(const EchoCanceller3Config& config, int sample_rate_hz,
                     std::unique_ptr<RenderDelayBuffer> render_buffer,
                     std::unique_ptr<RenderDelayController> delay_controller,
                     std::unique_ptr<EchoRemover> echo_remover,
                     std::unique_ptr<TdeDelayEstimator> delay_estimator)
      : config_(config),
        sample_rate_hz_(static_cast<uint64_t>(sample_rate_hz)),
        render_buffer_(std::move(render_buffer)),
        delay_controller_(std::move(delay_controller)),
        echo_remover_(std::move(echo_remover)),
        delay_estimator_(std::move(delay_estimator)) {}

  ~BlockProcessorImpl() override {
    // The estimator, the echo remover, the controller, then the buffer.
    delay_estimator_.reset();
    echo_remover_.reset();
    delay_controller_.reset();
    render_buffer_.reset();
  }

  void ProcessCapture(bool echo_path_gain_change, bool capture_signal_saturation,
                      std::vector<std::vector<float>>* capture_block) override;
  void BufferRender(const std::vector<std::vector<float>>& block) override;
  void UpdateEchoLeakageStatus(bool leakage_detected) override {
    echo_remover_->SetEchoLeakageFlag(leakage_detected);
  }
  void GetMetrics(EchoMetrics* metrics) const override;
  void SetAudioBufferDelay(size_t delay_ms) override {
    render_buffer_->SetAudioBufferDelay(delay_ms);
  }

 private:
  const EchoCanceller3Config config_;
  bool capture_properly_started_ = false;
  bool render_properly_started_ = false;
  const uint64_t sample_rate_hz_;
  std::unique_ptr<RenderDelayBuffer> render_buffer_;
  std::unique_ptr<RenderDelayController> delay_controller_;
  std::unique_ptr<EchoRemover> echo_remover_;
  std::unique_ptr<TdeDelayEstimator> delay_estimator_;
  BlockProcessorMetrics metrics_;
  RenderBufferEvent render_event_ = RenderBufferEvent::kNone;
  uint64_t capture_call_counter_ = 0;
  DelayEstimateRecord estimated_delay_;
};

void BlockProcessorImpl::ProcessCapture(bool echo_path_gain_change, bool capture_signal_saturation,
                                        std::vector<std::vector<float>>* capture_block) {
  ++capture_call_counter_;
  if (!render_properly_started_) return;

  if (!capture_properly_started_) {
    capture_properly_started_ = true;
    if (delay_controller_) delay_controller_->Reset(true);
  }

  EchoPathVariability echo_path_variability(echo_path_gain_change,
                                            EchoPathVariability::DelayAdjustment::kNone, false);

  if (render_event_ == RenderBufferEvent::kRenderOverrun) {
    echo_path_variability.delay_change = EchoPathVariability::DelayAdjustment::kBufferFlush;
    if (delay_controller_) delay_controller_->Reset(true);
    log_printf(OSTREL_LOG_INFO, "Reset due to render buffer overrun at block  %" PRIu64,
               capture_call_counter_);
  }
  render_event_ = RenderBufferEvent::kNone;

  if (render_buffer_->PrepareForCapture() == RenderBufferEvent::kRenderUnderrun &&
      delay_controller_) {
    delay_controller_->Reset(false);
  }

  if (delay_controller_) {
    estimated_delay_ = delay_controller_->EstimateDelay(
        render_buffer_->DecimatedRender(),
        static_cast<size_t>(std::max<int64_t>(render_buffer_->CurrentDelay(), 0)),
        (*capture_block)[0]);
    if (estimated_delay_.has_estimate &&
        render_buffer_->SetAlignmentDelay(estimated_delay_.delay)) {
      log_printf(OSTREL_LOG_INFO, "[AEC] tde: Delay changed to %d at block %d",
                 static_cast<int>(estimated_delay_.delay), static_cast<int>(capture_call_counter_));
      echo_path_variability.delay_change = EchoPathVariability::DelayAdjustment::kNewDetectedDelay;
    }
    echo_path_variability.clock_drift = delay_controller_->HasClockDrift();
  } else {
    render_buffer_->AlignToExternalDelay();
  }

  if (delay_controller_ || render_buffer_->HasExternalDelay()) {
    echo_remover_->ProcessCapture(echo_path_variability, capture_signal_saturation,
                                  estimated_delay_, render_buffer_->AlignedRender(), capture_block);
  }
  metrics_.UpdateCapture(false);
}

void BlockProcessorImpl::BufferRender(const std::vector<std::vector<float>>& block) {
  render_event_ = render_buffer_->InsertRenderBlock(block);
  metrics_.UpdateRender(render_event_ != RenderBufferEvent::kNone);
  render_properly_started_ = true;
  if (delay_controller_) delay_controller_->NoteRenderCall();
}

void BlockProcessorImpl::GetMetrics(EchoMetrics* metrics) const {
  echo_remover_->GetMetrics(metrics);
  const int block_size_ms = sample_rate_hz_ == 8000 ? 8 : 4;
  const int64_t delay = render_buffer_->CurrentDelay();
  metrics->delay_ms = delay >= 1 ? static_cast<int>(delay) * block_size_ms : 0;
}

}  // namespace

std::unique_ptr<BlockProcessor> BlockProcessor::Create(const EchoCanceller3Config& config,
                                                       int sample_rate_hz) {
  return Create(config, sample_rate_hz,
                RenderDelayBuffer::Create(config, NumBandsForRate(sample_rate_hz)));
}

std::unique_ptr<BlockProcessor> BlockProcessor::Create(
    const EchoCanceller3Config& config, int sample_rate_hz,
    std::unique_ptr<RenderDelayBuffer> render_buffer) {
  std::unique_ptr<RenderDelayController> delay_controller;
  if (!config.delay.use_external_delay_estimator) {
    delay_controller = RenderDelayController::Create(config, sample_rate_hz);
  }
  return Create(config, sample_rate_hz, std::move(render_buffer), std::move(delay_controller),
                EchoRemover::Create(config, sample_rate_hz), std::make_unique<TdeDelayEstimator>());
}

std::unique_ptr<BlockProcessor> BlockProcessor::Create(
    const EchoCanceller3Config& config, int sample_rate_hz,
    std::unique_ptr<RenderDelayBuffer> render_buffer,
    std::unique_ptr<RenderDelayController> delay_controller,
    std::unique_ptr<EchoRemover> echo_remover, std::unique_ptr<TdeDelayEstimator> delay_estimator) {
  return std::make_unique<BlockProcessorImpl>(config, sample_rate_hz, std::move(render_buffer),
                                              std::move(delay_controller), std::move(echo_remover),
                                              std::move(delay_estimator));
}

}  // namespace webrtcimported
