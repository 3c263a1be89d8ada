/*
 * Follows the level of the audio with one envelope and scales each sample by a gain worked out
 * from the maximum gain and the ceiling divided by that envelope. The attack and release times are
 * turned into step coefficients once, at construction. The envelope persists between calls, so
 * blocks of a stream must arrive in order.
 */
#include "audio_effect/src/audio_algorithm/limiter/limiter_core.h"

#include <algorithm>
#include <cmath>

LimiterCoefficients LimiterCoefficients::fromTimes(float attack_time, float release_time,
                                                   int32_t sample_rate) {
  // The smallest meaningful time is two samples: a step of 2 / (time * rate)
  // then covers the whole distance to the level. The comparison is written so
  // that a not-a-number product also takes the floor.
  const auto per_sample = [sample_rate](float time) {
    const float samples = time * static_cast<float>(sample_rate);
    return samples >= 2.0f ? 1.0f / samples : 0.5f;
  };
  const float ka = per_sample(attack_time);
  const float kr = per_sample(release_time);
  // The pair's sum is 2 ka and its difference 2 kr. At 16 kHz, 1 ms is 16 samples, so ka is
  // 0.0625.
  return {ka + kr, ka - kr};
}

LimiterCore::LimiterCore(int32_t sample_rate, int32_t channels, float max_gain, float ceiling,
                         float attack_time, float release_time)
    : coefficients_(LimiterCoefficients::fromTimes(attack_time, release_time, sample_rate)),
      ceiling_(ceiling),
      channels_(channels),
      max_gain_(max_gain) {}

void LimiterCore::processPlanar(kivocore::span<const float* const> input,
                                kivocore::span<float* const> output, size_t frames) {
  if (channels_ <= 0) return;
  const size_t channels = static_cast<size_t>(channels_);
  if (input.size() < channels || output.size() < channels) return;
  float e = envelope_;
  for (size_t n = 0; n < frames; ++n) {
    float p = 0.0f;
    // One peak over all channels gives them the same gain and keeps their balance. It is taken
    // before the frame is written, so input[c] and output[c] may be the same buffer.
    for (size_t c = 0; c < channels; ++c) p = std::max(p, std::fabs(input[c][n]));
    e = coefficients_.step(e, p);
    const float g = limiterGain(max_gain_, ceiling_ / e);
    for (size_t c = 0; c < channels; ++c) output[c][n] = input[c][n] * g;
  }
  envelope_ = e;
}

void LimiterCore::processInterleaved(kivocore::span<const float> input,
                                     kivocore::span<float> output) {
  // Values beyond the shorter span are left untouched.
  const size_t count = std::min(input.size(), output.size());
  float e = envelope_;
  for (size_t i = 0; i < count; ++i) {
    const float x = input[i];
    e = coefficients_.step(e, std::fabs(x));
    output[i] = x * limiterGain(max_gain_, ceiling_ / e);
  }
  envelope_ = e;
}
