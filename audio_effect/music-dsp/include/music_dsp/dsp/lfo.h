// Produces a low-frequency modulation signal, one sample per call: sine,
// sawtooth, triangle or pulse read from tables, free-running in Hz or locked
// to the host tempo and beat position.
#pragma once

#include <vector>

#include "music_dsp/dsp/waveform_generation.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class LFO {
 public:
  LFO(int tableSize, WaveformType waveform);

  void setSampleRate(double fs);
  void setWaveform(WaveformType type);
  void setRateHz(float hz);
  // Clamped to [0, 1]: 1 is the same phase as 0.
  void setPhaseOffset(float offset);
  // Clamped to [0, 1].
  void setPulseWidth(float width);
  // Synced, the period is syncBeats beats of the host tempo and the phase
  // follows the beat position (beat 1 is phase 0).
  void setTempoSync(bool sync);
  void setSyncBeats(double beats);
  void setTempoAndPosition(double bpm, double beats);

  // The value at the current phase; then the phase advances one sample.
  float next();
  // Beat position 0, phase 0.
  void reset();

  float getOutput() const { return output; }
  double getSampleRate() const { return sampleRate; }
  WaveformType getWaveform() const { return waveform; }
  float getRateHz() const { return rateHz; }
  float getPhase() const { return phase; }
  float getPhaseOffset() const { return phaseOffset; }
  float getPulseWidth() const { return pulseWidth; }
  bool getTempoSync() const { return tempoSync; }
  double getSyncBeats() const { return syncBeats; }
  double getTempoBpm() const { return tempoBpm; }
  double getPositionBeats() const { return positionBeats; }

 private:
  void updateIncrement();
  void resynchronise();
  void refreshOutput();

  std::vector<float> sineTable;
  std::vector<float> sawtoothTable;
  std::vector<float> triangleTable;
  double sampleRate = 1.0;
  double tempoBpm = 1.0;
  double positionBeats = 1.0;
  float output = 0.0f;
  float phase = 0.0f;
  float phaseOffset = 0.0f;
  float phaseIncrement = 0.0f;
  float pulseWidth = 0.5f;
  float rateHz = 0.0f;
  bool tempoSync = false;
  double syncBeats = 4.0;
  WaveformType waveform;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
