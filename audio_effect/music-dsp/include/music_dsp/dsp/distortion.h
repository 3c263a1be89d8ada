// Produces a stereo signal driven into one of thirteen waveshaper curves,
// optionally oversampled, blended with the dry input and scaled by an output
// gain.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "music_dsp/dsp/oversampled_nonlinearity.h"
#include "music_dsp/dsp/sigmoid_curve.h"
#include "music_dsp/dsp/waveshaper_type.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class Distortion {
 public:
  explicit Distortion(WaveshaperType mode = WaveshaperType::Cubic);
  // The oversamplers call back into this engine.
  Distortion(const Distortion&) = delete;
  Distortion& operator=(const Distortion&) = delete;

  void setMode(WaveshaperType newMode);
  // Clamped to [0, 1] (a NaN counts as 0). Sets the bit-crush step
  // 1 / int(64^(1 - a)) and the decimation factor int(2^(7 a)).
  void setAmount(float a);
  // 0 none, 1 x8, 2 x16, 3 x32; any other choice runs without oversampling.
  // A change resets the oversamplers and allocates nothing.
  void setOversampling(std::int32_t choice);
  void setWetness(float w) { wetness = w; }
  void setOutputGain(float gain) { outputGain = gain; }
  void reset();

  // The curve for one sample of the given channel (0 or 1; only Decimate
  // keeps a sample per channel).
  float shape(float v, int channel = 0);
  // A non-finite sample counts as silence.
  std::pair<float, float> processStereo(float left, float right);

  WaveshaperType getMode() const { return mode; }
  float getBitCrushStep() const { return bitCrushStep; }
  std::int32_t getDecimateFactor() const { return decimateFactor; }

 private:
  SigmoidCurve curve;
  WaveshaperType mode;
  std::int32_t oversamplingChoice = 1;
  float amount = 0.0f;
  float wetness = 1.0f;
  float outputGain = 1.0f;
  float bitCrushStep = 1.0f / 2048.0f;
  // One held sample per channel: in a stereo sample both channels capture
  // at the same count, so a shared one would give both the right input.
  std::array<float, 2> heldSample{};
  std::int32_t decimateFactor = 1;
  std::int32_t sampleCounter = 0;
  std::array<OversampledNonlinearity, 2> oversamplers;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
