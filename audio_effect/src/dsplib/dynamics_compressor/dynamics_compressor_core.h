// A feed-forward compressor with a soft knee, a look-ahead delay, an adaptive
// release and makeup gain, in single precision on float arrays. The object is
// the whole state: a setup configures and restarts it, the process forms run
// blocks through it, and the envelope, detector and delay carry across blocks.
#pragma once

#include <array>
#include <cstdint>

#include "common_util/span.h"

class DynamicsCompressorCore {
 public:
  // The longest look-ahead in samples is one less than this.
  static constexpr int32_t kMaxDelay = 1024;
  // Blocks are worked in chunks of this many frames; the attack and release
  // rates are computed once per chunk.
  static constexpr int32_t kChunk = 256;

  // The thirteen settings of the advanced setups, in their order. Gains and
  // thresholds in dB, times in seconds.
  struct Settings {
    float preGain;
    float threshold;
    float knee;
    float ratio;
    float attack;
    float release;
    float preDelay;
    float releaseZone1;
    float releaseZone2;
    float releaseZone3;
    float releaseZone4;
    float postGain;
    float wet;
  };
  static constexpr Settings kDefaultSettings = {0.0f,  -24.0f, 30.0f, 12.0f, 0.003f,
                                                0.25f, 0.006f, 0.09f, 0.16f, 0.42f,
                                                0.98f, 0.0f,   1.0f};

  // Set up with the default settings at 44100 Hz.
  DynamicsCompressorCore();
  DynamicsCompressorCore(const DynamicsCompressorCore&) = delete;
  DynamicsCompressorCore& operator=(const DynamicsCompressorCore&) = delete;

  void setupDefault(int32_t rate);
  // The remaining settings as in setupDefault.
  void setupSimple(int32_t rate, float pre_gain, float threshold, float knee, float ratio,
                   float attack, float release);
  // Attenuation floor 2 dB and detector ceiling 1.
  void setupAdvanced(int32_t rate, const Settings& settings);
  void setup(int32_t rate, const Settings& settings, float attenuation_floor_db,
             float detector_ceiling);
  // setupAdvanced again from the stored rate and settings.
  void resetup();

  // Each form processes the common length of its views; inputs and outputs
  // may be the same arrays. A call with no samples still runs the start of one
  // chunk.
  void processMono(kivocore::span<const float> input, kivocore::span<float> output);
  // Left, right pairs; an odd trailing value is not processed.
  void processInterleaved(kivocore::span<const float> input, kivocore::span<float> output);
  void processStereo(kivocore::span<const float> left_in, kivocore::span<const float> right_in,
                     kivocore::span<float> left_out, kivocore::span<float> right_out);
  // The level comes from the detector inputs, the gain has no makeup.
  void processSidechain(kivocore::span<const float> detector_left,
                        kivocore::span<const float> detector_right,
                        kivocore::span<const float> left_in, kivocore::span<const float> right_in,
                        kivocore::span<float> left_out, kivocore::span<float> right_out);

  // The static curve: the output level for a linear input level, before the
  // makeup gain.
  float compCurve(float x) const;

  float kneeSharpness() const { return k_; }
  float kneeDbOffset() const { return knee_db_offset_; }
  float masterGain() const { return master_gain_; }
  // The output lags the input by delaySize() - 1 samples.
  int32_t delaySize() const { return delay_size_; }
  float compGain() const { return comp_gain_; }
  float detectorAverage() const { return detector_average_; }
  float maxCompDiffDb() const { return max_comp_diff_db_; }
  int32_t rate() const { return rate_; }
  const Settings& settings() const { return settings_; }

 private:
  enum class Variant { kMono, kInterleaved, kStereo, kSidechain };
  struct Chunk {
    float desired;
    float envelope_rate;
  };

  float kneeCurve(float x) const;
  float kneeSlope(float x) const;
  // The chunk-start step: settles the detector and picks the envelope rate.
  Chunk startChunk();
  // One detector step towards an attenuation; length is the number of frames
  // the step stands for.
  void detect(float attenuation, float length);
  template <Variant V>
  void run(size_t frames, const float* detector_left, const float* detector_right,
           const float* left_in, const float* right_in, float* left_out, float* right_out,
           size_t in_stride);

  float threshold_ = 0.0f;
  float knee_ = 0.0f;
  float linear_pre_gain_ = 1.0f;
  float linear_threshold_ = 1.0f;
  float slope_ = 1.0f;
  float attack_samples_inv_ = 1.0f;
  float sat_release_samples_inv_ = 1.0f;
  float wet_ = 1.0f;
  float dry_ = 0.0f;
  float k_ = 5.0f;
  float knee_db_offset_ = 0.0f;
  float linear_threshold_knee_ = 0.0f;
  float master_gain_ = 1.0f;
  float a_ = 0.0f, b_ = 0.0f, c_ = 0.0f, d_ = 0.0f;
  float detector_average_ = 0.0f;
  float detector_ceiling_ = 1.0f;
  float attenuation_floor_db_ = 2.0f;
  float comp_gain_ = 1.0f;
  float max_comp_diff_db_ = -1.0f;
  int32_t delay_size_ = 1;
  int32_t write_pos_ = 0;
  int32_t read_pos_ = 0;
  std::array<float, kMaxDelay> delay_left_{};
  std::array<float, kMaxDelay> delay_right_{};
  int32_t rate_ = 0;
  Settings settings_ = kDefaultSettings;
};
