// Produces a one-pole envelope of its input that rises with one time constant
// and falls with another.
#pragma once

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

struct EnvelopeFollower {
  // Taken while the input lies above the state; in [0, 1), 0 follows at once.
  float attackCoefficient = 0.0f;
  // Taken otherwise.
  float releaseCoefficient = 0.0f;
  float state = 0.0f;

  void reset(float value = 0.0f) { state = value; }
  float process(float x) {
    const float c = x > state ? attackCoefficient : releaseCoefficient;
    state = x + c * (state - x);
    return state;
  }
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
