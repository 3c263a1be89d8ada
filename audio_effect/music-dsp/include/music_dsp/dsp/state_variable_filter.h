// Produces one channel filtered by a second-order topology-preserving
// state-variable filter with ten response types, from low-pass to a
// continuous low/band/high morph.
#pragma once

#include "music_dsp/dsp/filter_type.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class StateVariableFilter {
 public:
  // The owner sets the sample rate and the cutoff before the first sample.
  StateVariableFilter(FilterType type, bool fastTangent);

  // The integrators advance for every type. A sample that leaves a
  // non-finite state clears it, so one bad sample does not silence the
  // filter for good.
  float processSample(float x);
  // Integrator states to 0; coefficients and settings stay.
  void reset();

  // Recomputes the coefficient when the type changes; the shelf factor stays
  // as the last gain change made it.
  void setType(FilterType newType);
  void setSampleRate(double hz);
  // Recomputes when the value changes (a NaN always does).
  void setCutoffFrequency(float hz);
  // The damping R = 1 / (2 Q).
  void setResonance(float r) { resonance = r; }
  // Linear gain of Bell and the shelves.
  void setGain(float k);
  // In [-1, 1]: -1 low-pass side, 0 normalised band-pass, 1 high-pass.
  void setMorph(float m) { morph = m; }

  FilterType getType() const { return type; }
  float getCoefficient() const { return integrator1.g; }
  float getResonance() const { return resonance; }
  float getShelfFactor() const { return shelfFactor; }
  float getCutoffFrequency() const { return cutoffHz; }
  float getGain() const { return gain; }
  float getMorph() const { return morph; }

 private:
  struct TrapezoidalIntegrator {
    float g = 0.25f;
    float state = 0.0f;
    float step(float u) {
      const float y = g * u + state;
      state = y + g * u;
      return y;
    }
  };

  void updateCoefficient();

  TrapezoidalIntegrator integrator1;
  TrapezoidalIntegrator integrator2;
  FilterType type;
  double sampleRate = 0.0;
  float cutoffHz = 0.0f;
  float resonance = 1.0f;
  float gain = 1.0f;
  float shelfFactor = 1.0f;
  float morph = 0.0f;
  bool fastTangent;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
