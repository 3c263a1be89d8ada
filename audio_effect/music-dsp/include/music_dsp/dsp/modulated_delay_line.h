// Produces its input delayed by a time swept by an internal sine oscillator:
// centre delay minus depth times the oscillator, read at any number of
// phase-offset taps per sample. The chorus, the reverb's modulated lines and
// the vibrato are built on it.
#pragma once

#include <cstdint>
#include <vector>

#include "music_dsp/dsp/interpolating_feedback_audio_delay_line.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class ModulatedDelayLine {
 public:
  static constexpr std::int32_t kTableSize = 256;

  explicit ModulatedDelayLine(std::int32_t capacity = 1200);

  // A new capacity, in samples, for owners that size the line from the
  // sample rate; the stored samples are cleared. Allocates: call from
  // prepare, never while processing.
  void setCapacity(std::int32_t capacity);
  std::int32_t getCapacity() const { return storage.getCapacity(); }

  void setSampleRate(double fs);
  // The depth follows the delay down: depth <= delay always holds.
  void setDelayMs(float ms);
  // Limited to the delay.
  void setDepthMs(float ms);
  void setRateHz(float hz);

  // The delayed sample for the current input x at the oscillator phase plus
  // the offset (cycles). Does not write.
  float read(float x, float phaseOffset) const;
  // Stores x and advances the oscillator.
  void write(float x);
  // Phase 0, silence, underflow cleared.
  void clear();
  // The oscillator's value at its current phase plus an offset.
  float modulation(float phaseOffset) const;
  bool hasUnderflowed() const { return underflow; }

  float getDelayMs() const { return delayMs; }
  float getDepthMs() const { return depthMs; }
  float getDelaySamples() const { return delaySamples; }
  float getDepthSamples() const { return depthSamples; }
  float getRateHz() const { return rateHz; }
  float getPhase() const { return phase; }
  // The read delay, in samples, of a tap at that phase offset.
  float modulatedDelaySamples(float phaseOffset) const;

 private:
  InterpolatingFeedbackAudioDelayLine storage;
  double sampleRate = 1.0;
  float rateHz = 1.0f;
  float delaySamples = 0.0f;
  float depthSamples = 0.0f;
  float delayMs = 0.0f;
  float depthMs = 0.0f;
  float phase = 0.0f;
  float phaseIncrement = 0.0f;
  std::vector<float> table;
  mutable bool underflow = false;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
