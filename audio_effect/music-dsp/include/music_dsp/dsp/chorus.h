// Produces a stereo chorus: each channel read through its own swept delay
// line at one or two phase-offset taps, with feedback into the line and a
// dry/wet blend; and the tail length of a recirculating delay.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "music_dsp/dsp/modulated_delay_line.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

// Samples until a signal recirculating with gain `feedback` through a delay
// of delaySamples has decayed to thresholdDb; the largest int for a
// feedback of exactly 1.
int feedbackTailLengthSamples(int delaySamples, float feedback, float thresholdDb);

class Chorus {
 public:
  // The longest read the chorus makes: the largest delay plus the largest
  // depth its processor allows.
  static constexpr double kLongestReadMs = 25.0;

  explicit Chorus(std::int32_t capacity = 1200);

  // Also grows the lines to hold the longest read at that rate (never below
  // the constructor's capacity). Allocates: prepare only.
  void setSampleRate(double fs);
  void setDelayMs(float ms);
  void setRateHz(float hz);
  void setDepthMs(float ms);
  void setFeedback(float f) { feedback = f; }
  void setWetness(float w) { wetness = w; }
  // Above 0 each channel is read at two taps.
  void setStereoPhaseOffset(float s);
  void clear();

  std::pair<float, float> process(float left, float right);

  float getTapPhaseLeft1() const { return tapPhaseLeft1; }
  float getTapPhaseLeft2() const { return tapPhaseLeft2; }
  float getTapPhaseRight1() const { return tapPhaseRight1; }
  float getTapPhaseRight2() const { return tapPhaseRight2; }
  const ModulatedDelayLine& getLine(int channel) const { return lines[channel == 0 ? 0 : 1]; }

 private:
  const std::int32_t minimumCapacity;
  float feedback = 0.0f;
  float wetness = 0.0f;
  float stereoPhaseOffset = 1.0f;
  float tapPhaseLeft1 = 0.0f;
  float tapPhaseLeft2 = -0.375f;
  float tapPhaseRight1 = -0.25f;
  float tapPhaseRight2 = -0.125f;
  std::array<ModulatedDelayLine, 2> lines;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
