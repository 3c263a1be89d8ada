// Produces a stereo vibrato: each channel read through a 20 ms delay swept by
// a sine, with the sweep set musically by a rate in Hz and a depth in
// semitones. New settings reach the lines only where the sweep crosses zero,
// so the read position never jumps.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "music_dsp/dsp/modulated_delay_line.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class Vibrato {
 public:
  static constexpr float kDelayMs = 20.0f;
  // Centre delay plus the largest sweep the lines allow.
  static constexpr double kLongestReadMs = 40.0;

  Vibrato();

  // Also grows the lines to hold 40 ms at that rate (never below 2400
  // samples). Allocates: prepare only.
  void setSampleRate(double fs);
  void setRateHz(float hz);
  void setDepthSemitones(float semitones);
  void setWetness(float w) { wetness = w; }
  // Silence and oscillators back to phase 0; settings stay.
  void reset();

  std::pair<float, float> processStereo(float left, float right);
  float processMono(float x) { return processStereo(x, x).first; }
  bool hasUnderflowed() const { return lines[0].hasUnderflowed() || lines[1].hasUnderflowed(); }

  float getDepthMs() const { return depthMs; }
  const ModulatedDelayLine& getLine(int channel) const { return lines[channel == 0 ? 0 : 1]; }

 private:
  void updateDepthMs();

  float rateHz = 0.0f;
  float depthSemitones = 0.0f;
  float depthMs = 0.0f;
  float wetness = 1.0f;
  std::array<ModulatedDelayLine, 2> lines;
  float lastModulation = 0.0f;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
