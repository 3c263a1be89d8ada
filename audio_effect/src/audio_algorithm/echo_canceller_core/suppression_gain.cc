/*
 * Turns the power spectra of near end, echo and noise into suppression gains, one GetGain call per
 * capture block. The detectors are updated first, because the gain limits, the masking thresholds
 * and the upper-band bound all depend on the near-end state. The lowest band's gains are then
 * worked out as power gains between a lower and an upper limit, and become amplitudes only at the
 * end. The upper-band gain is derived from those amplitudes, so it comes last. Gains and spectra
 * kept from the previous block limit how fast the next ones may move.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/suppression_gain.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_math.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace webrtcimported {
namespace {

using Thresholds = EchoCanceller3Config::Suppressor::MaskingThresholds;

// Square root of every gain, four lanes at a time in the vector form.
void GainToAmplitude(int32_t optimization, std::array<float, kFftLengthBy2Plus1>* gain) {
  size_t k = 0;
#if defined(__SSE2__)
  if (optimization == kAec3OptimizationSse2) {
    for (; k + 4 <= gain->size(); k += 4) {
      _mm_storeu_ps(gain->data() + k, _mm_sqrt_ps(_mm_loadu_ps(gain->data() + k)));
    }
  }
#endif
  (void)optimization;
  // Shares k with the vector loop: 65 bins make 16 groups of four, which leaves bin 64 for this
  // loop. Without the vector form it handles all of them.
  for (; k < gain->size(); ++k) (*gain)[k] = std::sqrt((*gain)[k]);
}

// Bins 1 to 15 summed: the range the detectors compare.
float LowBandSum(const std::array<float, kFftLengthBy2Plus1>& x) {
  float sum = 0.f;
  for (size_t k = 1; k < 16; ++k) sum += x[k];
  return sum;
}

}  // namespace

// Spreads three masking settings over the bins: 0 to 5 use mask_low, 10 to 32 mask_mid and 48
// upwards mask_high, with linear blends between, so no threshold jumps from one bin to the next.
SuppressionGain::GainParameters::GainParameters(
    const EchoCanceller3Config::Suppressor::Tuning& tuning)
    : max_inc_factor(tuning.max_gain_increase_factor),
      max_dec_factor_lf(tuning.max_gain_decrease_factor_low) {
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    const bool low = k < 10;
    const Thresholds& first = low ? tuning.mask_low : tuning.mask_mid;
    const Thresholds& second = low ? tuning.mask_mid : tuning.mask_high;
    float a;
    if (low) {
      // Bin 8 gives a = 0.6, that is 40% mask_low and 60% mask_mid.
      a = k <= 5 ? 0.f : static_cast<float>(k - 5) / 5.f;
    } else if (k < 32) {
      a = 0.f;
    } else if (k < 48) {
      // Bin 40 gives a = 0.5, halfway between mask_mid and mask_high.
      a = static_cast<float>(k - 32) / 16.f;
    } else {
      a = 1.f;
    }
    enr_transparent[k] =
        (1 - a) * first.transparent_echo_to_nearend + a * second.transparent_echo_to_nearend;
    enr_suppress[k] =
        (1 - a) * first.suppress_echo_to_nearend + a * second.suppress_echo_to_nearend;
    emr_transparent[k] =
        (1 - a) * first.transparent_echo_to_masker + a * second.transparent_echo_to_masker;
  }
}

SuppressionGain::DominantNearendDetector::DominantNearendDetector(
    const EchoCanceller3Config::Suppressor::DominantNearendDetection& config)
    : enr_threshold_(config.enr_threshold),
      enr_exit_threshold_(config.enr_exit_threshold),
      snr_threshold_(config.snr_threshold),
      hold_duration_(config.hold_duration),
      trigger_threshold_(config.trigger_threshold),
      use_during_initial_phase_(config.use_during_initial_phase) {}

// A qualifying block counts up and any other counts down by one, so a short gap does not lose the
// progress made. The hold is decremented in the same call that sets it: a hold_duration of 5 gives
// the near-end state for the triggering block and three more, and a duration of 1 never gives it.
void SuppressionGain::DominantNearendDetector::Update(const Spectrum& nearend,
                                                      const Spectrum& residual_echo,
                                                      const Spectrum& comfort_noise,
                                                      bool initial_state) {
  const float ne_sum = LowBandSum(nearend);
  const float echo_sum = LowBandSum(residual_echo);
  const float noise_sum = LowBandSum(comfort_noise);
  // Both comparisons are strict, so all-zero spectra do not count as near end.
  if ((!initial_state || use_during_initial_phase_) && echo_sum < enr_threshold_ * ne_sum &&
      ne_sum > snr_threshold_ * noise_sum) {
    if (++trigger_counter_ >= trigger_threshold_) {
      hold_counter_ = hold_duration_;
      // Capped so that long near-end speech builds up no surplus: after one missed block, the next
      // qualifying one triggers again.
      trigger_counter_ = trigger_threshold_;
    }
  } else {
    trigger_counter_ = std::max(trigger_counter_ - 1, 0);
  }
  // Strong echo ends the hold at once. Coming after the trigger, this wins if one block meets both
  // tests. The trigger counter is kept, so the state can return quickly.
  if (echo_sum > enr_exit_threshold_ * ne_sum && echo_sum > snr_threshold_ * noise_sum) {
    hold_counter_ = 0;
  }
  hold_counter_ = std::max(hold_counter_ - 1, 0);
  nearend_state_ = hold_counter_ > 0;
}

// Compares this block's peak with the average energy of earlier blocks, and only then adds the
// block to the average. With the average at 102400, a peak of 40 passes (307200 > 102400), but a
// peak of 80 fails (307200 < 409600). The average starts so high that 84 silent blocks are needed
// to bring it below 160000.
bool SuppressionGain::LowNoiseRenderDetector::Detect(
    const std::vector<std::vector<float>>& render) {
  float power = 0.f;
  float max_square = 0.f;
  for (float v : render[0]) {
    const float square = v * v;
    power += square;
    max_square = std::max(max_square, square);
  }
  const bool low_noise = average_power_ < 160000.f && 3.f * average_power_ > 64.f * max_square;
  average_power_ = 0.9f * average_power_ + 0.1f * power;
  return low_noise;
}

SuppressionGain::SuppressionGain(const EchoCanceller3Config& config, int32_t optimization, int)
    : optimization_(optimization),
      config_(config),
      nearend_smoother_(kFftLengthBy2Plus1, config.suppressor.nearend_average_blocks),
      nearend_params_(config.suppressor.nearend_tuning),
      normal_params_(config.suppressor.normal_tuning),
      dominant_nearend_detector_(config.suppressor.dominant_nearend_detection) {
  // Start from full gain: the first block's upper limit is derived from this, and zeros would make
  // the output fade in from floor_first_increase.
  last_gain_.fill(1.f);
}

void SuppressionGain::GetGain(const Spectrum& nearend, const Spectrum& echo,
                              const Spectrum& residual_echo, const Spectrum& comfort_noise,
                              const RenderNarrowbandAnalyzer& render_signal_analyzer,
                              const AecState& aec_state,
                              const std::vector<std::vector<float>>& render, float* high_bands_gain,
                              Spectrum* low_band_gain) {
  // Returns before any smoothing or detection, so the state carried between blocks stays as it
  // was.
  if (config_.suppressor.enforce_transparent) {
    low_band_gain->fill(1.f);
    *high_bands_gain = config_.suppressor.enforce_empty_higher_bands ? 0.f : 1.f;
    return;
  }
  Spectrum nearend_average;
  nearend_smoother_.Average(nearend, nearend_average);
  // The detector gets the unsmoothed near end and reacts to the current block, while the gains
  // below use the average.
  dominant_nearend_detector_.Update(nearend, residual_echo, comfort_noise, initial_state_);
  const bool low_noise_render = low_render_detector_.Detect(render);
  // Has to run before UpperBandsGain, which reads the finished low_band_gain.
  LowerBandGain(low_noise_render, aec_state, nearend_average, residual_echo, comfort_noise,
                low_band_gain);
  *high_bands_gain = UpperBandsGain(echo, comfort_noise, render_signal_analyzer.NarrowPeakBand(),
                                    aec_state.SaturatedEcho(), render, *low_band_gain);
  if (config_.suppressor.enforce_empty_higher_bands) *high_bands_gain = 0.f;
}

// Fades out echo too weak to be heard: unchanged from t upwards, 0 at floor_power and below, with
// a smooth curve between. With floor_power 100 and threshold 5, t is 500; an echo of 300 gives u =
// 0.5 and becomes 300 * 0.75 = 225. The threshold must be above 1, or the normalizer has no valid
// range to scale.
void SuppressionGain::WeightEchoForAudibility(const Spectrum& echo, Spectrum* weighted_echo) const {
  const float floor_power = config_.echo_audibility.floor_power;
  auto weigh = [&](float threshold, size_t begin, size_t end) {
    const float t = floor_power * threshold;
    const float normalizer = 1.f / (t - floor_power);
    for (size_t k = begin; k < end; ++k) {
      if (echo[k] < t) {
        const float u = (t - echo[k]) * normalizer;
        (*weighted_echo)[k] = echo[k] * std::max(0.f, 1.f - u * u);
      } else {
        (*weighted_echo)[k] = echo[k];
      }
    }
  };
  // The three ranges must cover every bin without a gap, since the caller passes an uninitialised
  // array.
  weigh(config_.echo_audibility.audibility_threshold_low, 0, 3);
  weigh(config_.echo_audibility.audibility_threshold_mid, 3, 7);
  weigh(config_.echo_audibility.audibility_threshold_high, 7, kFftLengthBy2Plus1);
}

// The lower limit is the power gain that brings the residual echo down to the configured level: a
// limit of 64 and an echo of 256 give 0.25. Echo at or below the limit, zero included, gives 1.
void SuppressionGain::GetMinGain(const Spectrum& weighted_residual_echo, bool low_noise_render,
                                 bool saturated_echo, Spectrum* min_gain) const {
  if (saturated_echo) {
    min_gain->fill(0.f);
  } else {
    const float limit = low_noise_render ? config_.echo_audibility.low_render_limit
                                         : config_.echo_audibility.normal_render_limit;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      const float w = weighted_residual_echo[k];
      (*min_gain)[k] = std::min(w > 0.f ? limit / w : 1.f, 1.f);
    }
    const float dec = dominant_nearend_detector_.IsNearendState()
                          ? nearend_params_.max_dec_factor_lf
                          : normal_params_.max_dec_factor_lf;
    // In the low bins, where the near end was above the echo in the previous block, the gain may
    // not collapse at once: a last gain of 0.8 and a factor of 0.25 keep at least 0.2.
    for (size_t k = 0; k < 16; ++k) {
      if (last_nearend_[k] > last_echo_[k]) {
        (*min_gain)[k] = std::min(std::max((*min_gain)[k], last_gain_[k] * dec), 1.f);
      }
    }
  }
  // The upper bins may not keep more than the mid bins do.
  float mean = 0.f;
  // Nine bins, 20 to 28, hence the factor of 1/9. The cap applies to the lower limit only; the
  // final gain of an upper bin can still be higher.
  for (size_t k = 20; k < 29; ++k) mean += (*min_gain)[k];
  mean *= 0.11111111f;
  for (size_t k = 29; k < kFftLengthBy2Plus1; ++k) (*min_gain)[k] = std::min((*min_gain)[k], mean);
}

// Limits the rise per block: a last gain of 0.1 with a factor of 2 allows 0.2. A gain of 0 could
// never grow by multiplication, so the floor gives it a way back up.
void SuppressionGain::GetMaxGain(Spectrum* max_gain) const {
  const float inc = dominant_nearend_detector_.IsNearendState() ? nearend_params_.max_inc_factor
                                                                : normal_params_.max_inc_factor;
  const float floor = config_.suppressor.floor_first_increase;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    (*max_gain)[k] = std::min(std::max(last_gain_[k] * inc, floor), 1.f);
  }
}

void SuppressionGain::LowerBandGain(bool low_noise_render, const AecState& aec_state,
                                    const Spectrum& nearend, const Spectrum& residual_echo,
                                    const Spectrum& comfort_noise, Spectrum* gain) {
  const bool saturated_echo = aec_state.SaturatedEcho();
  Spectrum weighted_residual_echo;
  WeightEchoForAudibility(residual_echo, &weighted_residual_echo);
  Spectrum min_gain;
  // Both limits read the previous block's values, so they are formed before last_nearend_,
  // last_echo_ and last_gain_ are overwritten below.
  GetMinGain(weighted_residual_echo, low_noise_render, saturated_echo, &min_gain);
  Spectrum max_gain;
  GetMaxGain(&max_gain);

  const GainParameters& p =
      dominant_nearend_detector_.IsNearendState() ? nearend_params_ : normal_params_;
  size_t k = 0;
#if defined(__SSE2__)
  // Four bins at a time with both outcomes of the test formed and one
  // chosen: the same operations on the same values as the plain loop, with
  // std::max(a, b) as _mm_max_ps(b, a) (and min alike), so the same gains.
  if (optimization_ == kAec3OptimizationSse2) {
    const __m128 one = _mm_set1_ps(1.f);
    for (; k + 4 <= kFftLengthBy2Plus1; k += 4) {
      const __m128 w = _mm_loadu_ps(&weighted_residual_echo[k]);
      // Adding 1 keeps the division finite when the near end is zero; the same holds for the noise
      // in emr.
      const __m128 enr = _mm_div_ps(w, _mm_add_ps(_mm_loadu_ps(&nearend[k]), one));
      const __m128 emr = _mm_div_ps(w, _mm_add_ps(_mm_loadu_ps(&comfort_noise[k]), one));
      const __m128 enr_transparent = _mm_loadu_ps(&p.enr_transparent[k]);
      const __m128 enr_suppress = _mm_loadu_ps(&p.enr_suppress[k]);
      const __m128 emr_transparent = _mm_loadu_ps(&p.emr_transparent[k]);
      const __m128 audible =
          _mm_and_ps(_mm_cmpgt_ps(enr, enr_transparent), _mm_cmpgt_ps(emr, emr_transparent));
      __m128 g = _mm_div_ps(_mm_sub_ps(enr_suppress, enr),
                            _mm_sub_ps(enr_suppress, enr_transparent));
      // A lane with emr 0 divides by zero here, but it fails the audible test for any threshold of
      // 0 or more and its result is dropped.
      g = _mm_max_ps(_mm_div_ps(emr_transparent, emr), g);
      // Takes g where the mask is set and 1 elsewhere.
      g = _mm_or_ps(_mm_and_ps(audible, g), _mm_andnot_ps(audible, one));
      // The upper limit is applied last, so it wins where the two limits conflict.
      g = _mm_min_ps(_mm_loadu_ps(&max_gain[k]), _mm_max_ps(_mm_loadu_ps(&min_gain[k]), g));
      _mm_storeu_ps(&(*gain)[k], g);
    }
  }
#endif
  for (; k < kFftLengthBy2Plus1; ++k) {
    const float enr = weighted_residual_echo[k] / (nearend[k] + 1.f);
    const float emr = weighted_residual_echo[k] / (comfort_noise[k] + 1.f);
    float g = 1.f;
    if (enr > p.enr_transparent[k] && emr > p.emr_transparent[k]) {
      // Falls linearly from 1 at enr_transparent to 0 at enr_suppress: with 0.2 and 0.6, an enr of
      // 0.5 gives 0.25.
      g = (p.enr_suppress[k] - enr) / (p.enr_suppress[k] - p.enr_transparent[k]);
      // Echo need not be pushed further down than the noise can hide: with emr_transparent 0.3 and
      // emr 3, the gain stays at 0.1 even where the line above goes negative.
      g = std::max(g, p.emr_transparent[k] / emr);
    }
    (*gain)[k] = std::min(std::max(g, min_gain[k]), max_gain[k]);
  }
  last_nearend_ = nearend;
  last_echo_ = weighted_residual_echo;
  // Stored before the square root, because the limits work on power gains. A power gain of 0.25
  // saved afterwards would read as 0.5 in the next block.
  last_gain_ = *gain;
  GainToAmplitude(optimization_, gain);
}

// Returns an amplitude gain, the smallest of several bounds; low_band_gain must already hold
// amplitudes.
float SuppressionGain::UpperBandsGain(const Spectrum& echo, const Spectrum& comfort_noise,
                                      int narrow_peak_band, bool saturated_echo,
                                      const std::vector<std::vector<float>>& render,
                                      const Spectrum& low_band_gain) const {
  if (render.size() == 1) return 1.f;
  // A strong tone near the top of the lowest band leaks into the upper ones.
  constexpr int kFirstLeakingPeakBand = 56;
  if (narrow_peak_band >= kFirstLeakingPeakBand) return 0.001f;

  constexpr size_t kLowBandGainLimit = kFftLengthBy2 / 2;
  // Minimum over bins 32 to 64, so the upper bands keep no more than the most suppressed bin in
  // the top half of the lowest band.
  const float gain_below_8_khz =
      *std::min_element(low_band_gain.begin() + kLowBandGainLimit, low_band_gain.end());
  if (saturated_echo) return std::min(0.001f, gain_below_8_khz);

  // Howling: the upper bands must not carry more render energy than the
  // lowest band.
  const float low_band_energy = block_math::SumOfSquares(render[0]);
  // The loudest upper band counts, not the sum of them.
  float high_band_energy = 0.f;
  for (size_t band = 1; band < render.size(); ++band) {
    high_band_energy = std::max(high_band_energy, block_math::SumOfSquares(render[band]));
  }
  float anti_howling_gain;
  if (std::max(low_band_energy, 1600.f) > high_band_energy) {
    anti_howling_gain = 1.f;
  } else {
    // This branch implies a high-band energy of at least 1600, so the divisor is not zero. The
    // square root turns the energy ratio into an amplitude: 10000 against 40000 gives 0.01 * 0.5 =
    // 0.005.
    anti_howling_gain = 0.01f * std::sqrt(low_band_energy / high_band_energy);
  }

  const float echo_sum = LowBandSum(echo);
  const float noise_sum = LowBandSum(comfort_noise);
  // Uses the echo before suppression, not the residual, and is lifted while the near end dominates
  // so that speech keeps its upper bands.
  const bool activate_bound =
      echo_sum > config_.suppressor.high_bands_suppression.enr_threshold * noise_sum &&
      !dominant_nearend_detector_.IsNearendState();
  const float bound =
      activate_bound ? config_.suppressor.high_bands_suppression.max_gain_during_echo : 1.f;
  return std::min(std::min(gain_below_8_khz, anti_howling_gain), bound);
}

}  // namespace webrtcimported
