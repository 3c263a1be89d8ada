// Produces pitch marks: one per period of the input, at the rising zero
// crossing of a heavily low-passed copy taken about its running mean,
// reported half a window late.
#pragma once

#include <cstdint>
#include <vector>

#include "music_dsp/dsp/leaky_integrator.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class PitchMarkDetector {
 public:
  // halfWidth W: the window holds 2 W + 1 samples and marks come W late.
  explicit PitchMarkDetector(int halfWidth);

  void reset();
  // True when the sample W samples back is a pitch mark. A non-finite
  // sample counts as 0.
  bool process(float x);

  int getHalfWidth() const { return halfWidth; }
  std::uint32_t getSampleCount() const { return sampleCount; }

 private:
  const int halfWidth;
  const int windowLength;
  // Only compared with the window length and tested for multiples of the
  // resum period, so it is wrapped by that period and never overflows.
  std::uint32_t sampleCount = 0;
  std::vector<float> window;
  int windowIndex = 0;
  double sum = 0.0;
  float lastDifference = 0.0f;
  float previousDifference = 0.0f;
  LeakyIntegrator first;
  LeakyIntegrator second;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
