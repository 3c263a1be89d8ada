// Measures one channel of the second-generation online loudness
// normalisation in 10 ms frames (momentary loudness, peak and RMS level,
// their envelopes and a signal-to-noise figure) and owns the channel's gain
// stage. A second meter measures the channel after the gain, so the
// integrated loudness before and after can be read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/online_loudnorm/adaptive_gain_applier.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/ebur128_meter.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/level_follower.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/signal_features.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/spectral_noise_estimator.h"
#include "common_util/span.h"

namespace ostrel {
namespace new_loudnorm {

constexpr int kFrameDurationMs = 10;

// 20 log10(x), floored at -90.309 dB for x <= 2^-15.
float dbFromAmplitude(float x);
float clamp(float x, float lo, float hi);

class SignalAnalyzer {
 public:
  explicit SignalAnalyzer(int32_t sampleRate);
  SignalAnalyzer(const SignalAnalyzer&) = delete;
  SignalAnalyzer& operator=(const SignalAnalyzer&) = delete;

  // One frame of sampleRate / 100 samples.
  void analyze(kivocore::span<const float> x);
  // Runs the gain stage on the frame in place, then meters the result.
  void applyGain(kivocore::span<float> x);
  // "target_lufs" only.
  void setParameter(const std::string& name, const float* value);
  void setTarget(float lufs);
  // "input_lufs" or "output_lufs": integrated loudness since construction.
  void getParameter(const std::string& name, float* out) const;
  // The analysis of analyze, plus the smoothed energy ratio to a reference
  // that decides whether the gain may rise.
  void analyzeWithReference(const std::vector<float>& audio, const std::vector<float>& refer);

  const SignalFeatures& features() const { return features_; }
  float gainDb() const { return applier_.gainDb(); }

 private:
  void measure(kivocore::span<const float> x);

  const int32_t sample_rate_;
  float target_lufs_ = -16.0f;
  const float max_gain_db_ = 18.0f;
  const float reference_attack_ = 0.1f;
  const float reference_release_ = 0.07f;
  Ebur128Meter input_meter_;
  Ebur128Meter output_meter_;
  SignalFeatures features_;
  LevelFollower peak_follower_;
  LevelFollower loudness_follower_;
  SpectralNoiseEstimator noise_estimator_;
  AdaptiveGainApplier applier_;
};

}  // namespace new_loudnorm
}  // namespace ostrel
