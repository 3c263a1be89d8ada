#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"

#include <algorithm>
#include <cmath>

namespace webrtcimported {
namespace {

// Each Limit answers whether the value was already inside [min, max].
bool Limit(size_t* value, size_t min, size_t max) {
  const size_t old = *value;
  *value = std::min(std::max(*value, min), max);
  return *value == old;
}

bool Limit(int* value, int min, int max) {
  const int old = *value;
  *value = std::min(std::max(*value, min), max);
  return *value == old;
}

// A NaN is replaced by the lower bound and counts as changed, since it never
// compares equal to what is stored.
bool Limit(float* value, float min, float max) {
  const float old = *value;
  *value = std::isnan(*value) ? min : std::min(std::max(*value, min), max);
  return *value == old;
}

bool LimitMainFilter(EchoCanceller3Config::Filter::MainConfiguration* c) {
  bool res = Limit(&c->length_blocks, 1, 50);
  res = res & Limit(&c->leakage_converged, 0.f, 1000.f);
  res = res & Limit(&c->leakage_diverged, 0.f, 1000.f);
  res = res & Limit(&c->error_floor, 0.f, 1000.f);
  res = res & Limit(&c->error_ceil, 0.f, 100000000.f);
  res = res & Limit(&c->noise_gate, 0.f, 100000000.f);
  return res;
}

bool LimitShadowFilter(EchoCanceller3Config::Filter::ShadowConfiguration* c) {
  bool res = Limit(&c->length_blocks, 1, 50);
  res = res & Limit(&c->rate, 0.f, 1.f);
  res = res & Limit(&c->noise_gate, 0.f, 100000000.f);
  return res;
}

bool LimitMask(EchoCanceller3Config::Suppressor::MaskingThresholds* m) {
  bool res = Limit(&m->transparent_echo_to_nearend, 0.f, 100.f);
  res = res & Limit(&m->suppress_echo_to_nearend, 0.f, 100.f);
  res = res & Limit(&m->transparent_echo_to_masker, 0.f, 100.f);
  return res;
}

bool LimitTuning(EchoCanceller3Config::Suppressor::Tuning* t) {
  bool res = LimitMask(&t->mask_low);
  res = res & LimitMask(&t->mask_mid);
  res = res & LimitMask(&t->mask_high);
  res = res & Limit(&t->max_gain_increase_factor, 0.f, 100.f);
  res = res & Limit(&t->max_gain_decrease_factor_low, 0.f, 100.f);
  return res;
}

}  // namespace

EchoCanceller3Config::EchoCanceller3Config() = default;

EchoCanceller3Config::Suppressor::MaskingThresholds::MaskingThresholds(
    float transparent_echo_to_nearend, float suppress_echo_to_nearend,
    float transparent_echo_to_masker)
    : transparent_echo_to_nearend(transparent_echo_to_nearend),
      suppress_echo_to_nearend(suppress_echo_to_nearend),
      transparent_echo_to_masker(transparent_echo_to_masker) {}

EchoCanceller3Config::Suppressor::Tuning::Tuning(MaskingThresholds mask_low,
                                                 MaskingThresholds mask_mid,
                                                 MaskingThresholds mask_high,
                                                 float max_gain_increase_factor,
                                                 float max_gain_decrease_factor_low)
    : mask_low(mask_low),
      mask_mid(mask_mid),
      mask_high(mask_high),
      max_gain_increase_factor(max_gain_increase_factor),
      max_gain_decrease_factor_low(max_gain_decrease_factor_low) {}

bool EchoCanceller3Config::Validate(EchoCanceller3Config* config) {
  // Every step runs, so that one bad field does not hide the others; '&' on
  // bools keeps the later calls from being skipped.
  EchoCanceller3Config* c = config;
  bool res = true;

  if (c->delay.down_sampling_factor != 4 && c->delay.down_sampling_factor != 8) {
    c->delay.down_sampling_factor = 4;
    res = false;
  }

  res = res & Limit(&c->delay.default_delay, 0, 5000);
  res = res & Limit(&c->delay.num_filters, 0, 5000);
  res = res & Limit(&c->delay.delay_headroom_samples, 0, 5000);
  res = res & Limit(&c->delay.hysteresis_limit_blocks, 0, 5000);
  res = res & Limit(&c->delay.fixed_capture_delay_samples, 0, 5000);
  res = res & Limit(&c->delay.delay_estimate_smoothing, 0.f, 1.f);
  res = res & Limit(&c->delay.delay_candidate_detection_threshold, 0.f, 1.f);
  res = res & Limit(&c->delay.delay_selection_thresholds.initial, 1, 250);
  res = res & Limit(&c->delay.delay_selection_thresholds.converged, 1, 250);

  res = res & LimitMainFilter(&c->filter.main);
  res = res & LimitMainFilter(&c->filter.main_initial);
  if (c->filter.main.length_blocks < c->filter.main_initial.length_blocks) {
    c->filter.main_initial.length_blocks = c->filter.main.length_blocks;
    res = false;
  }

  res = res & LimitShadowFilter(&c->filter.shadow);
  res = res & LimitShadowFilter(&c->filter.shadow_initial);
  if (c->filter.shadow.length_blocks < c->filter.shadow_initial.length_blocks) {
    c->filter.shadow_initial.length_blocks = c->filter.shadow.length_blocks;
    res = false;
  }

  res = res & Limit(&c->filter.config_change_duration_blocks, 0, 100000);
  res = res & Limit(&c->filter.initial_state_seconds, 0.f, 100.f);

  res = res & Limit(&c->erle.min, 1.f, 100000.f);
  res = res & Limit(&c->erle.max_low, 1.f, 100000.f);
  res = res & Limit(&c->erle.max_high, 1.f, 100000.f);
  if (c->erle.min > c->erle.max_low || c->erle.min > c->erle.max_high) {
    c->erle.min = std::min(c->erle.max_low, c->erle.max_high);
    res = false;
  }
  res = res & Limit(&c->erle.num_sections, 1, c->filter.main.length_blocks);

  res = res & Limit(&c->echo_path_strength.default_gain, 0.f, 1000000.f);
  res = res & Limit(&c->echo_path_strength.default_len, -1.f, 1.f);

  res = res & Limit(&c->echo_audibility.low_render_limit, 0.f, 32768.f * 32768.f);
  res = res & Limit(&c->echo_audibility.normal_render_limit, 0.f, 32768.f * 32768.f);
  res = res & Limit(&c->echo_audibility.floor_power, 0.f, 32768.f * 32768.f);
  res = res & Limit(&c->echo_audibility.audibility_threshold_low, 0.f, 32768.f * 32768.f);
  res = res & Limit(&c->echo_audibility.audibility_threshold_mid, 0.f, 32768.f * 32768.f);
  res = res & Limit(&c->echo_audibility.audibility_threshold_high, 0.f, 32768.f * 32768.f);

  res = res & Limit(&c->render_levels.active_render_limit, 0.f, 32768.f * 32768.f);
  res = res & Limit(&c->render_levels.poor_excitation_render_limit, 0.f, 32768.f * 32768.f);
  res = res & Limit(&c->render_levels.poor_excitation_render_limit_ds8, 0.f, 32768.f * 32768.f);

  res = res & Limit(&c->echo_model.noise_floor_hold, 0, 1000);
  res = res & Limit(&c->echo_model.min_noise_floor_power, 0.f, 2000000.f);
  res = res & Limit(&c->echo_model.stationary_gate_slope, 0.f, 1000000.f);
  res = res & Limit(&c->echo_model.noise_gate_power, 0.f, 1000000.f);
  res = res & Limit(&c->echo_model.noise_gate_slope, 0.f, 1000000.f);
  res = res & Limit(&c->echo_model.render_pre_window_size, 0, 100);
  res = res & Limit(&c->echo_model.render_post_window_size, 0, 100);

  res = res & Limit(&c->suppressor.nearend_average_blocks, 1, 5000);
  res = res & LimitTuning(&c->suppressor.normal_tuning);
  res = res & LimitTuning(&c->suppressor.nearend_tuning);

  auto& dominant = c->suppressor.dominant_nearend_detection;
  res = res & Limit(&dominant.enr_threshold, 0.f, 1000000.f);
  res = res & Limit(&dominant.snr_threshold, 0.f, 1000000.f);
  res = res & Limit(&dominant.hold_duration, 0, 10000);
  res = res & Limit(&dominant.trigger_threshold, 0, 10000);

  res = res & Limit(&c->suppressor.high_bands_suppression.enr_threshold, 0.f, 1000000.f);
  res = res & Limit(&c->suppressor.high_bands_suppression.max_gain_during_echo, 0.f, 1.f);

  res = res & Limit(&c->suppressor.floor_first_increase, 0.f, 1000000.f);

  return res;
}

}  // namespace webrtcimported
