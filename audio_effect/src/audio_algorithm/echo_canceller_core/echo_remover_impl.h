// The echo remover's block step: the linear subtraction, the choice between
// its output and the capture, the echo state, the residual echo and comfort
// noise estimates, and the suppression gain applied by overlap-add. Declared
// here so the tests can look at its stages; callers use EchoRemover::Create.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec_state.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/comfort_noise_generator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/double_talk_detector.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_remover.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_narrowband_analyzer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/residual_echo_estimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor_output.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/suppression_filter.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/suppression_gain.h"
#include "common_util/span.h"

namespace webrtcimported {

// out[i] blends from a to b over samples 0..29 with weights (i + 1) / 31 for
// b; samples 30..63 are b. out may be a or b.
void SignalTransition(kivocore::span<const float> from, kivocore::span<const float> to,
                      kivocore::span<float> out);

// The linear filter output e of one block: the main error unless shadow
// output is allowed and the main error energy strictly exceeds the shadow's,
// crossfaded when the choice changes from the last block
// (*main_filter_output_last_selected, updated).
void FormLinearFilterOutput(const SubtractorOutput& subtractor_output, bool use_shadow_output,
                            bool* main_filter_output_last_selected,
                            std::array<float, kBlockSize>* e);

// The tap of h's largest magnitude when it stands clear: more than ten times
// the mean magnitude and twice any tap beyond its four neighbours on either
// side; -1 otherwise.
int ClearPeak(kivocore::span<const float> h);

class EchoRemoverImpl final : public EchoRemover {
 public:
  // A filter that converged this recently still counts as converged: the
  // convergence test needs capture energy, and speech pauses.
  static constexpr int kConvergedHoldBlocks = 2 * kNumBlocksPerSecond;

  EchoRemoverImpl(const EchoCanceller3Config& config, int sample_rate_hz);
  EchoRemoverImpl(const EchoRemoverImpl&) = delete;
  EchoRemoverImpl& operator=(const EchoRemoverImpl&) = delete;

  void GetMetrics(EchoMetrics* metrics) const override;
  void ProcessCapture(EchoPathVariability echo_path_variability, bool capture_signal_saturation,
                      const DelayEstimateRecord& external_delay, AlignedRenderView* render_buffer,
                      std::vector<std::vector<float>>* capture) override;
  void SetEchoLeakageFlag(bool leakage_detected) override {
    echo_leakage_detected_ = leakage_detected;
  }
  int FilterPeak() const override { return filter_peak_; }
  void ShiftFilters(int partitions) override {
    subtractor_.ShiftFilters(partitions);
    aec_state_.ShiftFilterPartitions(partitions);
  }

  // For the tests.
  const AecState& State() const { return aec_state_; }
  const SuppressionGain& Gain() const { return suppression_gain_; }
  const ComfortNoiseGenerator& ComfortNoise() const { return cng_; }
  bool DoubleTalk() const { return double_talk_detector_.DoubleTalk(); }
  // Gain changes passed on to the subtractor and the echo state.
  size_t GainChangesPassedOn() const { return gain_changes_passed_on_; }
  const std::array<float, kFftLengthBy2Plus1>& LastLowBandGain() const { return G_; }
  float LastHighBandsGain() const { return high_bands_gain_; }

 private:
  const EchoCanceller3Config config_;
  Aec3Fft fft_;
  const int32_t optimization_;
  const int sample_rate_hz_;
  const bool use_shadow_filter_output_;
  Subtractor subtractor_;
  SuppressionGain suppression_gain_;
  ComfortNoiseGenerator cng_;
  SuppressionFilter suppression_filter_;
  RenderNarrowbandAnalyzer render_signal_analyzer_;
  ResidualEchoPowerEstimator residual_echo_estimator_;
  DoubleTalkDetector double_talk_detector_;
  bool echo_leakage_detected_ = false;
  AecState aec_state_;
  std::array<float, kBlockSize> e_old_{};
  std::array<float, kBlockSize> y_old_{};
  uint64_t block_counter_ = 0;
  int gain_change_hangover_ = 0;
  // Blocks since a filter last removed half the capture's energy.
  int blocks_since_converged_ = kConvergedHoldBlocks;
  // The shadow filter's echo peak: the shadow filter adapts fast enough to
  // follow a drifting delay, where the main filter lags by seconds.
  int filter_peak_ = -1;
  bool main_filter_output_last_selected_ = true;
  bool linear_filter_output_last_selected_ = true;
  size_t gain_changes_passed_on_ = 0;
  // Per-block work areas, kept here so a block allocates nothing.
  SubtractorOutput subtractor_output_;
  std::array<float, kFftLengthBy2Plus1> G_{};
  float high_bands_gain_ = 1.f;
};

}  // namespace webrtcimported
