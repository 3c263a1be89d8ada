// The tunable parameters of the echo canceller, with their defaults. Every part
// of the canceller keeps its own copy, taken when it is constructed.
#pragma once

#include <cstddef>

namespace webrtcimported {

struct EchoCanceller3Config {
  // Clamps every field into its valid range, in place. Returns true when
  // nothing had to change.
  static bool Validate(EchoCanceller3Config* config);

  EchoCanceller3Config();

  struct Buffering {
    size_t excess_render_check_interval_blocks = 50;
    size_t max_excess_render_blocks = 8;
  } buffering;

  struct Delay {
    size_t default_delay = 0;
    size_t down_sampling_factor = 4;
    size_t num_filters = 5;
    size_t delay_headroom_samples = 32;
    size_t hysteresis_limit_blocks = 1;
    size_t fixed_capture_delay_samples = 0;
    float delay_estimate_smoothing = 0.7f;
    float delay_candidate_detection_threshold = 0.2f;
    struct DelaySelectionThresholds {
      int initial;
      int converged;
    } delay_selection_thresholds = {5, 20};
    // True: the delay is set from outside instead of being estimated.
    bool use_external_delay_estimator = false;
  } delay;

  struct Filter {
    struct MainConfiguration {
      size_t length_blocks;
      float leakage_converged;
      float leakage_diverged;
      float error_floor;
      float error_ceil;
      float noise_gate;
    };

    struct ShadowConfiguration {
      size_t length_blocks;
      float rate;
      float noise_gate;
    };

    // Lengths are in partitions of 64 samples.
    MainConfiguration main = {9, 0.00005f, 0.05f, 0.001f, 2.f, 20075344.f};
    ShadowConfiguration shadow = {9, 0.7f, 20075344.f};

    MainConfiguration main_initial = {9, 0.005f, 0.5f, 0.001f, 2.f, 20075344.f};
    ShadowConfiguration shadow_initial = {9, 0.9f, 20075344.f};

    // Blocks over which a filter moves from its initial to its normal settings.
    size_t config_change_duration_blocks = 250;
    float initial_state_seconds = 2.5f;
    bool conservative_initial_phase = false;
    bool enable_shadow_filter_output_usage = true;
    bool use_linear_filter = true;
  } filter;

  struct Erle {
    float min = 1.f;
    float max_low = 4.f;
    float max_high = 1.5f;
    bool onset_detection = true;
    size_t num_sections = 1;
  } erle;

  struct EpStrength {
    float default_gain = 1.f;
    float default_len = 0.83f;
    bool reverb_based_on_render = true;
    bool echo_can_saturate = true;
    bool bounded_erl = false;
  } echo_path_strength;

  struct EchoAudibility {
    float low_render_limit = 64.f;
    float normal_render_limit = 64.f;
    float floor_power = 32.f;
    float audibility_threshold_low = 10.f;
    float audibility_threshold_mid = 10.f;
    float audibility_threshold_high = 10.f;
    bool use_stationary_properties = false;
    bool use_stationarity_properties_at_init = false;
  } echo_audibility;

  struct RenderLevels {
    // A render block is active when its energy exceeds this limit squared
    // times 64.
    float active_render_limit = 100.f;
    float poor_excitation_render_limit = 75.f;
    float poor_excitation_render_limit_ds8 = 10.f;
  } render_levels;

  struct EchoRemovalControl {
    bool has_clock_drift = false;
    bool linear_and_stable_echo_path = false;
  } echo_removal_control;

  struct EchoModel {
    size_t noise_floor_hold = 50;
    float min_noise_floor_power = 1638400.f;
    float stationary_gate_slope = 10.f;
    float noise_gate_power = 27509.42f;
    float noise_gate_slope = 0.3f;
    size_t render_pre_window_size = 1;
    size_t render_post_window_size = 1;
  } echo_model;

  struct Suppressor {
    struct MaskingThresholds {
      MaskingThresholds(float transparent_echo_to_nearend, float suppress_echo_to_nearend,
                        float transparent_echo_to_masker);
      float transparent_echo_to_nearend;
      float suppress_echo_to_nearend;
      float transparent_echo_to_masker;
    };

    struct Tuning {
      Tuning(MaskingThresholds mask_low, MaskingThresholds mask_mid, MaskingThresholds mask_high,
             float max_gain_increase_factor, float max_gain_decrease_factor_low);
      MaskingThresholds mask_low;
      MaskingThresholds mask_mid;
      MaskingThresholds mask_high;
      float max_gain_increase_factor;
      float max_gain_decrease_factor_low;
    };

    size_t nearend_average_blocks = 4;

    Tuning normal_tuning = Tuning(MaskingThresholds(.1f, .2f, .3f),
                                  MaskingThresholds(.03f, .1f, .3f),
                                  MaskingThresholds(.0002f, .002f, .3f), 2.f, 0.25f);
    Tuning nearend_tuning = Tuning(MaskingThresholds(.4f, .8f, .3f),
                                   MaskingThresholds(.05f, .2f, .3f),
                                   MaskingThresholds(.0005f, .005f, .3f), 2.f, 0.25f);

    struct DominantNearendDetection {
      float enr_threshold = .25f;
      float enr_exit_threshold = 10.f;
      float snr_threshold = 30.f;
      int hold_duration = 50;
      int trigger_threshold = 12;
      bool use_during_initial_phase = true;
    } dominant_nearend_detection;

    struct HighBandsSuppression {
      float enr_threshold = 1.f;
      float max_gain_during_echo = 1.f;
    } high_bands_suppression;

    float floor_first_increase = 0.00001f;
    bool enforce_transparent = false;
    bool enforce_empty_higher_bands = false;
    bool echo_remover_flag = false;
  } suppressor;
};

}  // namespace webrtcimported
