// Produces a mono stream at an arbitrary, changeable ratio of its input
// rate: input goes into a ring of 8192 samples, output is read at a
// fractional position advancing 1 / ratio input samples per output sample,
// through one of six interpolation kernels.
#pragma once

#include <array>
#include <cstdint>

#include "music_dsp/dsp/interpolation_modes.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class InterpolatingResampler {
 public:
  static constexpr int kRingSize = 8192;

  // ratio = output rate / input rate.
  InterpolatingResampler(double ratio, int interpolationMode);

  // Silent history, positions back to the start; ratio and mode stay.
  void reset();
  // Takes effect from the next output sample, without a jump.
  void setRatio(double ratio);
  void setInterpolationMode(int mode) { interpolationMode = mode; }
  // A non-finite sample is stored as 0, so it cannot ring through the
  // kernels for the whole history.
  void pushSample(float x);
  void pushSamples(const float* input, int count);
  // 0 for a mode outside the list, and then the positions do not move.
  float getNextSample();
  // Ratio exactly 1 copies the input and touches nothing else; otherwise
  // pushes the input and pulls outputCount samples. Answers the samples
  // written (0 for a mode outside the list).
  int process(const float* input, int inputCount, float* output, int outputCount);
  // How many input samples to push before pulling n outputs.
  int requiredInputCount(int n) const;

  double getRatio() const { return ratio; }
  int getInterpolationMode() const { return interpolationMode; }

 private:
  float lagrange4();
  float lagrange16();
  float lagrange24();
  float sinc(bool lanczos);

  int lowerIndex = 0;
  double fraction = 0.0;
  int upperIndex = 0;
  std::array<float, 5> lagrange4Points{};
  std::array<float, 17> lagrange16Points{};
  std::array<float, 25> lagrange24Points{};
  std::array<float, 33> sincPoints{};
  double ratio;
  double step;
  double readPosition = 0.0;
  int writeIndex = -1;
  double nextReadPosition;
  std::array<float, kRingSize> ring{};
  int interpolationMode;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
