/*
 * Smooths a level with one of two fixed decay factors, chosen afresh at each update by whether the
 * input exceeds the state.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/level_follower.h"

#include <cmath>

namespace ostrel {
namespace new_loudnorm {

namespace {
float Coefficient(int32_t sample_rate, float ms) {
  // At 1000 updates per second, 10 ms gives exp(-0.1), about 0.905.
  return std::exp(-1.0f / (static_cast<float>(sample_rate) * ms / 1000.0f));
}
}  // namespace

LevelFollower::LevelFollower(int32_t sampleRate, float attackMs, float releaseMs, float initial)
    : attack_coef_(Coefficient(sampleRate, attackMs)),
      release_coef_(Coefficient(sampleRate, releaseMs)),
      state_(initial) {}

float LevelFollower::process(float x) {
  const float c = x > state_ ? attack_coef_ : release_coef_;
  state_ = (1.0f - c) * x + c * state_;
  return state_;
}

}  // namespace new_loudnorm
}  // namespace ostrel
