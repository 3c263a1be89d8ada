// Produces the echo suppressor's gains for one capture block: 65 amplitude
// gains for the lowest band and one gain for all upper bands. A gain is 1
// where the residual echo is masked by the near end or the noise, falls
// towards 0 where the echo dominates, and moves only so fast from block to
// block; a dominant near-end detector selects gentler thresholds.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec_state.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/moving_average.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_narrowband_analyzer.h"

namespace webrtcimported {

class SuppressionGain {
 public:
  using Spectrum = std::array<float, kFftLengthBy2Plus1>;

  // The sample rate is not used: the upper-band gain follows the render
  // block's band count.
  SuppressionGain(const EchoCanceller3Config& config, int32_t optimization, int sample_rate_hz);
  SuppressionGain(const SuppressionGain&) = delete;
  SuppressionGain& operator=(const SuppressionGain&) = delete;

  // nearend, echo, residual_echo and comfort_noise are power spectra; render
  // holds every band of the aligned render block.
  void GetGain(const Spectrum& nearend, const Spectrum& echo, const Spectrum& residual_echo,
               const Spectrum& comfort_noise,
               const RenderNarrowbandAnalyzer& render_signal_analyzer, const AecState& aec_state,
               const std::vector<std::vector<float>>& render, float* high_bands_gain,
               Spectrum* low_band_gain);

  // Whether the dominant near-end detector sees the start-up period.
  void SetInitialState(bool state) { initial_state_ = state; }

  // For the tests.
  bool IsDominantNearend() const { return dominant_nearend_detector_.IsNearendState(); }
  bool InitialState() const { return initial_state_; }

  // The per-bin thresholds of one masking tuning.
  struct GainParameters {
    explicit GainParameters(const EchoCanceller3Config::Suppressor::Tuning& tuning);
    const float max_inc_factor;
    const float max_dec_factor_lf;
    Spectrum enr_transparent;
    Spectrum enr_suppress;
    Spectrum emr_transparent;
  };

 private:
  // Whether the near end dominates the echo, held for a while once it does.
  class DominantNearendDetector {
   public:
    explicit DominantNearendDetector(
        const EchoCanceller3Config::Suppressor::DominantNearendDetection& config);
    void Update(const Spectrum& nearend, const Spectrum& residual_echo,
                const Spectrum& comfort_noise, bool initial_state);
    bool IsNearendState() const { return nearend_state_; }

   private:
    const float enr_threshold_;
    const float enr_exit_threshold_;
    const float snr_threshold_;
    const int hold_duration_;
    const int trigger_threshold_;
    const bool use_during_initial_phase_;
    bool nearend_state_ = false;
    int trigger_counter_ = 0;
    int hold_counter_ = 0;
  };

  // Whether the render signal is weak and flat enough to lower the floor of
  // the minimum gain.
  class LowNoiseRenderDetector {
   public:
    bool Detect(const std::vector<std::vector<float>>& render);

   private:
    float average_power_ = 1073741824.f;
  };

  void LowerBandGain(bool low_noise_render, const AecState& aec_state, const Spectrum& nearend,
                     const Spectrum& residual_echo, const Spectrum& comfort_noise, Spectrum* gain);
  float UpperBandsGain(const Spectrum& echo, const Spectrum& comfort_noise, int narrow_peak_band,
                       bool saturated_echo, const std::vector<std::vector<float>>& render,
                       const Spectrum& low_band_gain) const;
  void GetMinGain(const Spectrum& weighted_residual_echo, bool low_noise_render,
                  bool saturated_echo, Spectrum* min_gain) const;
  void GetMaxGain(Spectrum* max_gain) const;
  void WeightEchoForAudibility(const Spectrum& echo, Spectrum* weighted_echo) const;

  const int32_t optimization_;
  const EchoCanceller3Config config_;
  Spectrum last_gain_;
  Spectrum last_nearend_{};
  Spectrum last_echo_{};
  LowNoiseRenderDetector low_render_detector_;
  bool initial_state_ = true;
  MovingAverage nearend_smoother_;
  const GainParameters nearend_params_;
  const GainParameters normal_params_;
  DominantNearendDetector dominant_nearend_detector_;
};

}  // namespace webrtcimported
