// Scales audio so that a smoothed peak level stays at a ceiling, never
// applying more than a maximum gain: the detector and gain law of the
// "limiter" effect as a plain object working on float arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common_util/span.h"

// Per-sample coefficients of the limiter's level detector. A rising level moves
// the envelope by 2 * kA of the distance, a falling one by 2 * kR, where kA and
// kR are 1 / (time * rate) for the attack and the release time.
struct LimiterCoefficients {
  float riseFall;   // kA + kR
  float asymmetry;  // kA - kR

  // The coefficients for the two times in seconds. A time shorter than two
  // samples (including 0, negative and not-a-number times, or a rate <= 0)
  // would move the envelope past the level it follows and then diverge, so it
  // is taken as two samples: the envelope then jumps to the level at once.
  static LimiterCoefficients fromTimes(float attack_time, float release_time,
                                       int32_t sample_rate);

  // One detector step from envelope e towards level p; the envelope follows a
  // rising level at the attack rate and a falling one at the release rate
  // without a branch.
  float step(float e, float p) const {
    const float d = p - e;
    return e + d * riseFall + (d < 0.0f ? -d : d) * asymmetry;
  }
};

// The smaller of the gain limit and ceiling / envelope, as std::fmin takes it:
// a quotient that is not a number gives the limit, a limit that is not a
// number gives the quotient. Written as comparisons so that the gain loops
// vectorise instead of calling the library for every sample.
// A gain that is not finite (an infinite or not-a-number limit with a zero
// envelope or an infinite ceiling) would turn silence into not-a-number, so it
// gives 0.
inline float limiterGain(float max_gain, float quotient) {
  const float g = (quotient < max_gain || max_gain != max_gain) ? quotient : max_gain;
  return g - g == 0.0f ? g : 0.0f;
}

class LimiterCore {
 public:
  static constexpr float kInitialEnvelope = 0.25f;

  // ceiling is a linear amplitude, the times are in seconds.
  LimiterCore(int32_t sample_rate, int32_t channels, float max_gain, float ceiling,
              float attack_time, float release_time);

  // Processes frames samples of each of the first channels() channels; the
  // level of a frame is the largest magnitude over its channels, and every
  // channel of the frame gets the same gain. Both spans must hold at least
  // channels() pointers (otherwise nothing happens); input and output may be
  // the same arrays.
  void processPlanar(kivocore::span<const float* const> input, kivocore::span<float* const> output,
                     size_t frames);
  // Treats the interleaved values as one sequence: each value is its own level
  // and gets its own gain. Processes the common length of the two views; they
  // may be the same array.
  void processInterleaved(kivocore::span<const float> input, kivocore::span<float> output);

  // Changes only the largest gain; the envelope and the coefficients stay.
  void setMaxGain(float max_gain) { max_gain_ = max_gain; }

  float envelope() const { return envelope_; }
  float maxGain() const { return max_gain_; }
  int32_t channels() const { return channels_; }

 private:
  float envelope_ = kInitialEnvelope;
  const LimiterCoefficients coefficients_;
  const float ceiling_;
  const int32_t channels_;
  float max_gain_;
};
