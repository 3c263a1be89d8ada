// Produces a band-limited sine, sawtooth, triangle or pulse wave, one sample
// per call, reading the table of a shared wavetable collection that suits
// its frequency; the pulse is the difference of two sawtooth reads.
#pragma once

#include <memory>

#include "music_dsp/dsp/wavetable_collection.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class WaveformOscillator {
 public:
  // Throws std::invalid_argument for a null collection. Selects the table
  // for the initial frequency (1 Hz), so it can be read before any setter.
  WaveformOscillator(std::shared_ptr<const WavetableCollection> collection, int waveform);

  void setSampleRate(double hz);
  // Reselects only when the value changed (a NaN always counts as a change).
  void setFrequency(float hz);
  // 0 Sine, 1 Sawtooth, 2 Triangle, 3 PWM (from the sawtooth tables); any
  // other code is stored but keeps the table selected before.
  void setWaveform(int waveform);
  int getWaveform() const { return waveform; }
  // Unchecked: values outside [0, 1] wrap through the table read.
  void setPulseWidth(float width) { pulseWidth = width; }
  void resetPhase() { phase = 0.0f; }
  // Radians, clamped to [0, 2 pi].
  void setPhaseOffset(float radians);

  // The sample at the current phase; then the phase advances.
  float getNextSample();

  float getFrequency() const { return frequency; }
  double getSampleRate() const { return sampleRate; }
  float getPhase() const { return phase; }
  float getPhaseOffset() const { return phaseOffset; }
  float getPhaseIncrement() const { return phaseIncrement; }
  float getPulseWidth() const { return pulseWidth; }
  // Null only when the collection holds no table for the waveform.
  const WavetableItem* getCurrentTable() const { return currentTable; }

 private:
  void updateIncrement();
  void selectTable();

  std::shared_ptr<const WavetableCollection> collection;
  const WavetableItem* currentTable = nullptr;
  int waveform;
  float phaseOffset = 0.0f;
  float phase = 0.0f;
  float phaseIncrement = 0.0f;
  float pulseWidth = 0.5f;
  float frequency = 1.0f;
  double sampleRate = 1.0;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
