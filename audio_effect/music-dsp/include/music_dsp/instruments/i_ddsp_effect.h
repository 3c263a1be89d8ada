// The neural timbre-transfer effect as the DDSP effect processor sees it: a
// mono in, mono out block effect with a latency, four performance controls,
// a display record of its latest model frame, and a state text that rebuilds
// it through the DDSP effect factory.
#pragma once

#include <string>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

// The values of the most recent model frame, for display.
struct DDSPDisplayData {
  float inputLevelDb = -80.0f;
  float driveDb = 0.0f;
  float modelLevelDb = -80.0f;
  bool isVoiced = false;
  float inputPitch = 0.0f;  // MIDI note number, 0 when unvoiced
  float transposeSemitones = 0.0f;
  float modelPitch = 0.0f;
  float f0Hz = 0.0f;
  float amplitude = 0.0f;
  std::vector<float> harmonicDistribution;
  std::vector<float> noiseMagnitudes;
};

class IDDSPEffect {
 public:
  IDDSPEffect() = default;
  virtual ~IDDSPEffect() = default;
  IDDSPEffect(const IDDSPEffect&) = delete;
  IDDSPEffect& operator=(const IDDSPEffect&) = delete;

  virtual void prepare(double sampleRate, int maxBlockSize) = 0;
  virtual void reset() = 0;
  virtual int getLatencySamples() = 0;
  // Writes numSamples outputs; numSamples never exceeds the prepared size.
  virtual void process(const float* input, int numSamples, float* output) = 0;
  virtual void setTranspose(float semitones) = 0;
  virtual void setDrive(float decibels) = 0;
  virtual void setHarmonicMixLevel(float gain) = 0;
  virtual void setNoiseMixLevel(float gain) = 0;
  virtual void getDisplayData(DDSPDisplayData& out) = 0;
  // The settings document the effect was built from.
  virtual std::string getState() = 0;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
