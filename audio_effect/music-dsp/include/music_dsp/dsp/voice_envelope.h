// Produces an envelope generator's control signal that, while its
// release-hold flag is set, freezes a release in progress (the sustain
// pedal) and lets it continue from there once the flag clears.
#pragma once

#include <cstdint>

#include "music_dsp/dsp/envelope_generator.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class VoiceEnvelope {
 public:
  explicit VoiceEnvelope(const EnvelopeGeneratorSettings& settings) : generator(settings) {}

  float process(float gate) {
    if (releaseHold && generator.getStage() == EnvelopeGenerator::kRelease && gate < 0.5f) {
      return lastValue;
    }
    lastValue = generator.setGate(gate);
    return lastValue;
  }

  void setReleaseHold(bool hold) { releaseHold = hold; }
  bool isReleaseHold() const { return releaseHold; }

  // The generator only: the flag and the held value stay.
  void reset() { generator.reset(); }
  float getValue() const { return generator.getValue(); }
  std::int32_t getStage() const { return generator.getStage(); }
  void setSampleRate(double hz) { generator.setSampleRate(hz); }
  double getSampleRate() const { return generator.getSampleRate(); }
  void setAttackMs(float ms) { generator.setAttackMs(ms); }
  void setDecayMs(float ms) { generator.setDecayMs(ms); }
  void setSustainLevel(float level) { generator.setSustainLevel(level); }
  void setReleaseDelayMs(float ms) { generator.setReleaseDelayMs(ms); }
  void setReleaseMs(float ms) { generator.setReleaseMs(ms); }
  float getAttackMs() const { return generator.getAttackMs(); }
  float getDecayMs() const { return generator.getDecayMs(); }
  float getSustainLevel() const { return generator.getSustainLevel(); }
  float getReleaseDelayMs() const { return generator.getReleaseDelayMs(); }
  float getReleaseMs() const { return generator.getReleaseMs(); }
  std::int32_t getCurve() const { return generator.getCurve(); }
  void setAttackCurvature(float c) { generator.setAttackCurvature(c); }
  void setDecayCurvature(float c) { generator.setDecayCurvature(c); }
  void setReleaseCurvature(float c) { generator.setReleaseCurvature(c); }
  float getAttackCurvature() const { return generator.getAttackCurvature(); }
  float getDecayCurvature() const { return generator.getDecayCurvature(); }
  float getReleaseCurvature() const { return generator.getReleaseCurvature(); }

 private:
  EnvelopeGenerator generator;
  bool releaseHold = false;
  float lastValue = 0.0f;
};

// The instruments' name for it.
using SustainPedalEnvelope = VoiceEnvelope;

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
