// Produces one channel filtered by a first-order trapezoidal filter: low-pass,
// high-pass, high or low shelf, or all-pass.
#pragma once

#include <cstdint>

#include "music_dsp/dsp/filter_type.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class FirstOrderFilter {
 public:
  // Outputs exist for LowPass, HighPass, HighShelf, LowShelf and AllPass;
  // any other type outputs 0.
  explicit FirstOrderFilter(FilterType type);

  // Each recomputes the coefficient only when the value changes.
  void setSampleRate(double hz);
  void setCutoff(float hz);
  void setType(std::int32_t type);
  // Linear gain of the shelves.
  void setGain(float gain);

  // A non-finite result clears the integrator.
  float processSample(float x);
  void reset() { s = 0.0f; }

  float getCoefficient() const { return g; }
  float getShelfFactor() const { return k; }

 private:
  void updateCoefficient();

  FilterType type;
  double sampleRate = -1.0;
  float cutoff = -1.0f;
  float gain = -1.0f;
  float k = 1.0f;
  float g = 0.25f;
  float s = 0.0f;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
