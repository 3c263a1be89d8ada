/*
 * Turns the main filter's error spectrum into the gain for its taps and keeps the per-bin H error
 * that sizes the step. Each Compute moves the settings one step along a pending change, then
 * zeroes the gain or computes it and shrinks the H error; in both cases the H error then leaks
 * upward. SetConfig and HandleEchoPathChange set up state that later computes act on.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/main_filter_gain.h"

#include <algorithm>

namespace webrtcimported {

namespace {

constexpr float kHErrorInitial = 10000.f;
constexpr size_t kPoorExcitationCounterInitial = 1000;

}  // namespace

MainFilterGain::MainFilterGain(const Settings& config, size_t config_change_duration_blocks)
    : config_change_duration_blocks_(static_cast<int>(config_change_duration_blocks)),
      one_by_config_change_duration_blocks_(
          config_change_duration_blocks > 0 ? 1.f / config_change_duration_blocks : 1.f),
      current_config_(config),
      target_config_(config),
      old_target_config_(config) {
  H_error_.fill(kHErrorInitial);
}

void MainFilterGain::HandleEchoPathChange(const EchoPathVariability& echo_path_variability) {
  if (echo_path_variability.delay_change != EchoPathVariability::DelayAdjustment::kNone) {
    H_error_.fill(kHErrorInitial);
  }
  // Without a gain change adaptation starts over: call_counter_ at 0 keeps the gain zero for as
  // many computes as the filter has partitions (with 12, the 13th is the first to adapt).
  if (!echo_path_variability.gain_change) {
    poor_excitation_counter_ = kPoorExcitationCounterInitial;
    call_counter_ = 0;
  }
}

void MainFilterGain::Compute(const std::array<float, kFftLengthBy2Plus1>& render_power,
                             const RenderNarrowbandAnalyzer& render_signal_analyzer,
                             const SubtractorOutput& output, const AdaptiveFirFilter& filter,
                             bool saturated_capture_signal, FftData* gain_fft) {
  const auto& X2 = render_power;
  const FftData& E = output.E_main;
  const auto& E2 = output.E2_main;
  const auto& S2 = output.E2_shadow;
  const size_t size_partitions = filter.SizePartitions();
  const auto& erl = filter.Erl();

  ++call_counter_;
  UpdateCurrentConfig();
  // The increment below makes this 1, so with 12 partitions a poorly excited block zeroes the gain
  // for 11 computes, its own included.
  if (render_signal_analyzer.PoorSignalExcitation()) poor_excitation_counter_ = 0;

  if (++poor_excitation_counter_ < size_partitions || saturated_capture_signal ||
      call_counter_ <= size_partitions) {
    gain_fft->re.fill(0.f);
    gain_fft->im.fill(0.f);
  } else {
    std::array<float, kFftLengthBy2Plus1> mu;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      // With H error 1, X2 100, 10 partitions and E2 5 the step is 1 / (50 + 50) = 0.01, and the
      // update below halves the H error to 0.5. As 0.5 * mu * X2 stays below 1 here, the H error
      // is not driven negative.
      mu[k] = X2[k] > current_config_.noise_gate
                  ? H_error_[k] / (0.5f * H_error_[k] * X2[k] + size_partitions * E2[k])
                  : 0.f;
    }
    render_signal_analyzer.MaskNarrowBands(&mu);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      H_error_[k] -= 0.5f * mu[k] * X2[k] * H_error_[k];
      gain_fft->re[k] = mu[k] * E.re[k];
      gain_fft->im[k] = mu[k] * E.im[k];
    }
  }
  // The misadjustment leaks upward with the filter's ERL, faster while the
  // main filter does worse than the shadow one.
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    const float leakage =
        S2[k] >= E2[k] ? current_config_.leakage_converged : current_config_.leakage_diverged;
    H_error_[k] = std::min(std::max(H_error_[k] + leakage * erl[k], current_config_.error_floor),
                           current_config_.error_ceil);
  }
}

void MainFilterGain::UpdateCurrentConfig() {
  if (config_change_counter_ <= 0) return;
  if (--config_change_counter_ > 0) {
    // Over 4 blocks the old settings weigh 0.75, 0.5 and 0.25; the fourth compute assigns the
    // target itself, leaving no rounding behind.
    const float w = config_change_counter_ * one_by_config_change_duration_blocks_;
    const auto blend = [w](float old_value, float new_value) {
      return old_value * w + new_value * (1.f - w);
    };
    current_config_.leakage_converged =
        blend(old_target_config_.leakage_converged, target_config_.leakage_converged);
    current_config_.leakage_diverged =
        blend(old_target_config_.leakage_diverged, target_config_.leakage_diverged);
    current_config_.error_floor = blend(old_target_config_.error_floor, target_config_.error_floor);
    current_config_.error_ceil = blend(old_target_config_.error_ceil, target_config_.error_ceil);
    current_config_.noise_gate = blend(old_target_config_.noise_gate, target_config_.noise_gate);
  } else {
    current_config_ = old_target_config_ = target_config_;
  }
}

void MainFilterGain::SetConfig(const Settings& config, bool immediate_effect) {
  if (immediate_effect) {
    old_target_config_ = current_config_ = target_config_ = config;
    config_change_counter_ = 0;
  } else {
    // Starting from the current settings, not the last target, avoids a jump when a change arrives
    // in the middle of a blend.
    old_target_config_ = current_config_;
    target_config_ = config;
    // A duration of 0 still takes one compute to apply the change.
    config_change_counter_ = std::max(config_change_duration_blocks_, 1);
  }
}

}  // namespace webrtcimported
