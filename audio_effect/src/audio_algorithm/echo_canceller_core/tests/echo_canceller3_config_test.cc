/*
 * Exercises Config::Validate, which corrects a configuration in place and returns whether it was
 * already valid. A table of bad values, one field per row, drives the main loop. Separate tests
 * cover what a row cannot express: limits that depend on another field, NaN and infinity, and
 * fields that have no range. The tests expecting false change a default Config first, so they rely
 * on the defaults passing Validate, which has its own test.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace webrtcimported {
namespace {

using Config = EchoCanceller3Config;

// One out-of-range value of one field and the value Validate must put there.
struct ClampCase {
  // Path of the member as text, such as "erle.min", put in the failure trace so that a failing row
  // of the loop can be identified.
  std::string field;
  // Changes one field of a default Config, so a false result from Validate is down to that field
  // alone.
  std::function<void(Config&)> set_bad;
  // Looks at the named field only; a knock-on change to a related field would not show here. Exact
  // == on floats works because a clamp stores the bound itself, and a NaN left in place would
  // fail, as it equals nothing.
  std::function<bool(const Config&)> corrected;
};

// The one field argument serves three times: as text through #field, and as a member path after
// "c." in both lambdas, which is why nested paths such as filter.main.error_ceil work. The lambdas
// capture nothing, so bad and expected must be constants, with a suffix matching the field's type
// to avoid signed and unsigned comparisons.
#define CLAMP_CASE(field, bad, expected)                                                           \
  ClampCase {                                                                                      \
#field, [](Config & c) { c.field = bad; }, [](const Config& c) { return c.field == expected; } \
  }

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Each field has a single row and so is tested at one end of its range; the opposite bound is not
// covered here. The down-sampling row is not a plain range clamp: 6 becomes 4 although the larger
// 8 is accepted, as a later test shows.
const std::vector<ClampCase>& ClampCases() {
  static const std::vector<ClampCase> cases = {
      CLAMP_CASE(delay.down_sampling_factor, 6u, 4u),
      CLAMP_CASE(delay.default_delay, 5001u, 5000u),
      CLAMP_CASE(delay.num_filters, 6000u, 5000u),
      CLAMP_CASE(delay.delay_headroom_samples, 5001u, 5000u),
      CLAMP_CASE(delay.hysteresis_limit_blocks, 9999u, 5000u),
      CLAMP_CASE(delay.fixed_capture_delay_samples, 5001u, 5000u),
      CLAMP_CASE(delay.delay_estimate_smoothing, 1.5f, 1.f),
      CLAMP_CASE(delay.delay_candidate_detection_threshold, -0.5f, 0.f),
      CLAMP_CASE(delay.delay_selection_thresholds.initial, 0, 1),
      CLAMP_CASE(delay.delay_selection_thresholds.converged, 251, 250),
      CLAMP_CASE(filter.main.length_blocks, 60u, 50u),
      CLAMP_CASE(filter.main.leakage_converged, 2000.f, 1000.f),
      CLAMP_CASE(filter.main.leakage_diverged, -1.f, 0.f),
      CLAMP_CASE(filter.main.error_floor, 1001.f, 1000.f),
      CLAMP_CASE(filter.main.error_ceil, 2e8f, 1e8f),
      CLAMP_CASE(filter.main.noise_gate, -3.f, 0.f),
      CLAMP_CASE(filter.shadow.length_blocks, 0u, 1u),
      CLAMP_CASE(filter.shadow.rate, 1.1f, 1.f),
      CLAMP_CASE(filter.shadow.noise_gate, 2e8f, 1e8f),
      CLAMP_CASE(filter.main_initial.length_blocks, 0u, 1u),
      CLAMP_CASE(filter.main_initial.leakage_converged, -1.f, 0.f),
      CLAMP_CASE(filter.main_initial.leakage_diverged, 1001.f, 1000.f),
      CLAMP_CASE(filter.main_initial.error_floor, -1.f, 0.f),
      CLAMP_CASE(filter.main_initial.error_ceil, -1.f, 0.f),
      CLAMP_CASE(filter.main_initial.noise_gate, 2e8f, 1e8f),
      CLAMP_CASE(filter.shadow_initial.length_blocks, 0u, 1u),
      CLAMP_CASE(filter.shadow_initial.rate, -0.1f, 0.f),
      CLAMP_CASE(filter.shadow_initial.noise_gate, -1.f, 0.f),
      CLAMP_CASE(filter.config_change_duration_blocks, 100001u, 100000u),
      CLAMP_CASE(filter.initial_state_seconds, 101.f, 100.f),
      CLAMP_CASE(erle.min, 0.5f, 1.f),
      CLAMP_CASE(erle.max_low, 200000.f, 100000.f),
      CLAMP_CASE(erle.max_high, 0.f, 1.f),
      CLAMP_CASE(erle.num_sections, 0u, 1u),
      CLAMP_CASE(echo_path_strength.default_gain, 2e6f, 1e6f),
      CLAMP_CASE(echo_path_strength.default_len, -2.f, -1.f),
      CLAMP_CASE(echo_audibility.low_render_limit, 2e9f, 1073741824.f),
      CLAMP_CASE(echo_audibility.normal_render_limit, -1.f, 0.f),
      CLAMP_CASE(echo_audibility.floor_power, 2e9f, 1073741824.f),
      CLAMP_CASE(echo_audibility.audibility_threshold_low, -1.f, 0.f),
      CLAMP_CASE(echo_audibility.audibility_threshold_mid, 2e9f, 1073741824.f),
      CLAMP_CASE(echo_audibility.audibility_threshold_high, -1.f, 0.f),
      CLAMP_CASE(render_levels.active_render_limit, 2e9f, 1073741824.f),
      CLAMP_CASE(render_levels.poor_excitation_render_limit, -1.f, 0.f),
      CLAMP_CASE(render_levels.poor_excitation_render_limit_ds8, 2e9f, 1073741824.f),
      CLAMP_CASE(echo_model.noise_floor_hold, 1001u, 1000u),
      CLAMP_CASE(echo_model.min_noise_floor_power, 3e6f, 2e6f),
      CLAMP_CASE(echo_model.stationary_gate_slope, -1.f, 0.f),
      CLAMP_CASE(echo_model.noise_gate_power, 2e6f, 1e6f),
      CLAMP_CASE(echo_model.noise_gate_slope, -1.f, 0.f),
      CLAMP_CASE(echo_model.render_pre_window_size, 101u, 100u),
      CLAMP_CASE(echo_model.render_post_window_size, 200u, 100u),
      CLAMP_CASE(suppressor.nearend_average_blocks, 0u, 1u),
      CLAMP_CASE(suppressor.normal_tuning.mask_low.transparent_echo_to_nearend, -1.f, 0.f),
      CLAMP_CASE(suppressor.normal_tuning.mask_low.suppress_echo_to_nearend, 101.f, 100.f),
      CLAMP_CASE(suppressor.normal_tuning.mask_low.transparent_echo_to_masker, -1.f, 0.f),
      CLAMP_CASE(suppressor.normal_tuning.mask_mid.transparent_echo_to_nearend, 101.f, 100.f),
      CLAMP_CASE(suppressor.normal_tuning.mask_mid.suppress_echo_to_nearend, -1.f, 0.f),
      CLAMP_CASE(suppressor.normal_tuning.mask_mid.transparent_echo_to_masker, 101.f, 100.f),
      CLAMP_CASE(suppressor.normal_tuning.mask_high.transparent_echo_to_nearend, 101.f, 100.f),
      CLAMP_CASE(suppressor.normal_tuning.mask_high.suppress_echo_to_nearend, 101.f, 100.f),
      CLAMP_CASE(suppressor.normal_tuning.mask_high.transparent_echo_to_masker, -1.f, 0.f),
      CLAMP_CASE(suppressor.normal_tuning.max_gain_increase_factor, 101.f, 100.f),
      CLAMP_CASE(suppressor.normal_tuning.max_gain_decrease_factor_low, -1.f, 0.f),
      CLAMP_CASE(suppressor.nearend_tuning.mask_low.transparent_echo_to_nearend, 101.f, 100.f),
      CLAMP_CASE(suppressor.nearend_tuning.mask_low.suppress_echo_to_nearend, -1.f, 0.f),
      CLAMP_CASE(suppressor.nearend_tuning.mask_low.transparent_echo_to_masker, 101.f, 100.f),
      CLAMP_CASE(suppressor.nearend_tuning.mask_mid.transparent_echo_to_nearend, -1.f, 0.f),
      CLAMP_CASE(suppressor.nearend_tuning.mask_mid.suppress_echo_to_nearend, 101.f, 100.f),
      CLAMP_CASE(suppressor.nearend_tuning.mask_mid.transparent_echo_to_masker, -1.f, 0.f),
      CLAMP_CASE(suppressor.nearend_tuning.mask_high.transparent_echo_to_nearend, -1.f, 0.f),
      CLAMP_CASE(suppressor.nearend_tuning.mask_high.suppress_echo_to_nearend, 101.f, 100.f),
      CLAMP_CASE(suppressor.nearend_tuning.mask_high.transparent_echo_to_masker, 101.f, 100.f),
      CLAMP_CASE(suppressor.nearend_tuning.max_gain_increase_factor, -1.f, 0.f),
      CLAMP_CASE(suppressor.nearend_tuning.max_gain_decrease_factor_low, 101.f, 100.f),
      CLAMP_CASE(suppressor.dominant_nearend_detection.enr_threshold, 2e6f, 1e6f),
      CLAMP_CASE(suppressor.dominant_nearend_detection.snr_threshold, -1.f, 0.f),
      CLAMP_CASE(suppressor.dominant_nearend_detection.hold_duration, 10001, 10000),
      CLAMP_CASE(suppressor.dominant_nearend_detection.trigger_threshold, -1, 0),
      CLAMP_CASE(suppressor.high_bands_suppression.enr_threshold, -1.f, 0.f),
      CLAMP_CASE(suppressor.high_bands_suppression.max_gain_during_echo, 1.5f, 1.f),
      CLAMP_CASE(suppressor.floor_first_increase, 2e6f, 1e6f),
  };
  return cases;
}

#undef CLAMP_CASE

TEST(EchoCanceller3ConfigTest, DefaultsAreValid) {
  Config config;
  EXPECT_TRUE(Config::Validate(&config));
}

// Pins a selection of the tuning defaults, so a change to one of these numbers has to be made here
// too. Exact comparison is fine because both sides come from float values with no arithmetic in
// between.
TEST(EchoCanceller3ConfigTest, DefaultsOfTheTunings) {
  const Config c;
  const auto& n = c.suppressor.normal_tuning;
  EXPECT_EQ(n.mask_low.transparent_echo_to_nearend, 0.1f);
  EXPECT_EQ(n.mask_mid.suppress_echo_to_nearend, 0.1f);
  EXPECT_EQ(n.mask_high.transparent_echo_to_nearend, 0.0002f);
  EXPECT_EQ(n.mask_high.suppress_echo_to_nearend, 0.002f);
  EXPECT_EQ(n.max_gain_increase_factor, 2.f);
  EXPECT_EQ(n.max_gain_decrease_factor_low, 0.25f);
  const auto& e = c.suppressor.nearend_tuning;
  EXPECT_EQ(e.mask_low.transparent_echo_to_nearend, 0.4f);
  EXPECT_EQ(e.mask_mid.transparent_echo_to_nearend, 0.05f);
  EXPECT_EQ(e.mask_high.suppress_echo_to_nearend, 0.005f);
  EXPECT_EQ(e.mask_high.transparent_echo_to_masker, 0.3f);
}

TEST(EchoCanceller3ConfigTest, EachOutOfRangeFieldIsCorrectedAndReported) {
  for (const ClampCase& test : ClampCases()) {
    SCOPED_TRACE(test.field);
    // A fresh Config per row keeps one row's correction from hiding or causing another's.
    Config config;
    test.set_bad(config);
    // Must run before the check of the field, since this call is what writes the correction. As an
    // EXPECT it lets the remaining rows run after a failure.
    EXPECT_FALSE(Config::Validate(&config));
    EXPECT_TRUE(test.corrected(config));
    // Once corrected, the record is valid.
    EXPECT_TRUE(Config::Validate(&config));
  }
}

TEST(EchoCanceller3ConfigTest, AcceptedDownSamplingFactors) {
  Config config;
  config.delay.down_sampling_factor = 8;
  EXPECT_TRUE(Config::Validate(&config));
  EXPECT_EQ(config.delay.down_sampling_factor, 8u);
}

// Covers limits between pairs of fields. The main pair has 12 against 10, so the initial length
// drops to 10.
TEST(EchoCanceller3ConfigTest, InitialFilterLengthsNeverExceedTheNormalOnes) {
  Config config;
  config.filter.main.length_blocks = 10;
  config.filter.main_initial.length_blocks = 12;
  config.filter.shadow.length_blocks = 60;  // clamped to 50 first
  // 55 fits under the 60 set above but not under the 50 it is corrected to, so the expected result
  // is 50, the normal length after its own clamp.
  config.filter.shadow_initial.length_blocks = 55;
  EXPECT_FALSE(Config::Validate(&config));
  EXPECT_EQ(config.filter.main_initial.length_blocks, 10u);
  EXPECT_EQ(config.filter.shadow.length_blocks, 50u);
  EXPECT_EQ(config.filter.shadow_initial.length_blocks, 50u);
}

TEST(EchoCanceller3ConfigTest, ErleLimitsAreMadeConsistent) {
  Config config;
  // The minimum has to fit under both maxima, so it falls to the smaller one: min(4, 1.5) = 1.5.
  config.erle.min = 5.f;  // above max_low 4 and max_high 1.5
  EXPECT_FALSE(Config::Validate(&config));
  EXPECT_EQ(config.erle.min, 1.5f);

  // A new record, because Validate has already modified the first one.
  Config sections;
  sections.erle.num_sections = 20;  // above filter.main.length_blocks 9
  EXPECT_FALSE(Config::Validate(&sections));
  EXPECT_EQ(sections.erle.num_sections, 9u);
}

// NaN compares false with everything, so a check written only as "below the minimum or above the
// maximum" would let it through. The two fields have different lower bounds, 0 and -1, which shows
// that NaN goes to the field's own bound and not simply to zero.
TEST(EchoCanceller3ConfigTest, NotANumberBecomesTheLowerBound) {
  Config config;
  config.delay.delay_estimate_smoothing = std::numeric_limits<float>::quiet_NaN();
  config.echo_path_strength.default_len = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(Config::Validate(&config));
  EXPECT_EQ(config.delay.delay_estimate_smoothing, 0.f);
  EXPECT_EQ(config.echo_path_strength.default_len, -1.f);

  Config infinite;
  // Infinity, unlike NaN, orders normally and ends at the upper bound.
  infinite.filter.main.error_ceil = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(Config::Validate(&infinite));
  EXPECT_EQ(infinite.filter.main.error_ceil, 1e8f);
}

// Extreme values and flags that Validate must neither report nor alter. The exit threshold takes
// -5e9 although enr_threshold beside it is held to at most 1e6. Giving one of these fields a range
// that excludes its value here makes this test fail.
TEST(EchoCanceller3ConfigTest, UnrangedFieldsAreNeverChanged) {
  Config config;
  config.suppressor.dominant_nearend_detection.enr_exit_threshold = -5e9f;
  config.buffering.max_excess_render_blocks = 123456;
  config.delay.use_external_delay_estimator = true;
  config.filter.use_linear_filter = false;
  config.echo_removal_control.has_clock_drift = true;
  config.suppressor.enforce_transparent = true;
  // The true result shows that nothing was reported; the comparisons after it show that nothing
  // was changed silently.
  EXPECT_TRUE(Config::Validate(&config));
  EXPECT_EQ(config.suppressor.dominant_nearend_detection.enr_exit_threshold, -5e9f);
  EXPECT_EQ(config.buffering.max_excess_render_blocks, 123456u);
  EXPECT_TRUE(config.delay.use_external_delay_estimator);
  EXPECT_FALSE(config.filter.use_linear_filter);
  EXPECT_TRUE(config.echo_removal_control.has_clock_drift);
  EXPECT_TRUE(config.suppressor.enforce_transparent);
}

}  // namespace
}  // namespace webrtcimported
