// Produces a leaky running sum of its input: y = y * (1 - rate) + x.
#pragma once

#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class LeakyIntegrator {
 public:
  explicit LeakyIntegrator(float rate) { setRate(rate); }

  // The coefficient 1 - rate, held within [0, 1].
  void setRate(float rate) { coefficient = clampValue(1.0f - rate, 0.0f, 1.0f); }
  float process(float x) {
    y = y * coefficient + x;
    return y;
  }
  void reset() { y = 0.0f; }

  float getCoefficient() const { return coefficient; }

 private:
  float coefficient = 1.0f;
  float y = 0.0f;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
