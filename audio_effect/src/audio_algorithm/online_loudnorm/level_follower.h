// An attack/release follower of a level: a one-pole smoother whose time
// constant is the attack while the input rises above the state and the
// release otherwise. The times are in milliseconds of updates at the given
// rate, whatever rate the caller actually updates it at.
#pragma once

#include <cstdint>

namespace ostrel {
namespace new_loudnorm {

class LevelFollower {
 public:
  LevelFollower(int32_t sampleRate, float attackMs, float releaseMs, float initial);

  // Advances by one update and returns the new state.
  float process(float x);

  float attackCoef() const { return attack_coef_; }
  float releaseCoef() const { return release_coef_; }

 private:
  const float attack_coef_;
  const float release_coef_;
  float state_;
};

}  // namespace new_loudnorm
}  // namespace ostrel
