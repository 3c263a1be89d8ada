// Produces one SubSynth voice's filtered and enveloped stereo output from
// its raw oscillator sound: a state-variable filter pair whose cutoff follows
// key tracking, the filter envelope and the LFOs, then the amplitude envelope.
#pragma once

#include "music_dsp/dsp/state_variable_filter.h"
#include "music_dsp/dsp/voice_envelope.h"
#include "music_dsp/instruments/sub_synth_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {

class ISubSynthVoiceSubtractiveStage {
 public:
  virtual ~ISubSynthVoiceSubtractiveStage() = default;
  virtual void prepare(double sampleRate) = 0;
  virtual void reset() = 0;
  virtual void render(const SubtractiveStageRenderContext& context) = 0;
  virtual SubSynthSubtractiveStageSettings& getSettings() = 0;
  virtual const SubSynthSubtractiveStageSettings& getSettings() const = 0;
  virtual DSP::SustainPedalEnvelope& getAmpEnvelope() = 0;
  virtual DSP::SustainPedalEnvelope& getFilterEnvelope() = 0;
  // At 0.5 or more both envelopes hold their releases.
  virtual void setSustainPedal(float value) = 0;
};

class SubSynthVoiceSubtractiveStage : public ISubSynthVoiceSubtractiveStage {
 public:
  // The cutoff never goes above this share of the sample rate.
  static constexpr double kMaxCutoffRatio = 0.48;

  SubSynthVoiceSubtractiveStage();

  // Also resets.
  void prepare(double sampleRate) override;
  void reset() override;
  void render(const SubtractiveStageRenderContext& context) override;
  SubSynthSubtractiveStageSettings& getSettings() override { return settings; }
  const SubSynthSubtractiveStageSettings& getSettings() const override { return settings; }
  DSP::SustainPedalEnvelope& getAmpEnvelope() override { return ampEnvelope; }
  DSP::SustainPedalEnvelope& getFilterEnvelope() override { return filterEnvelope; }
  void setSustainPedal(float value) override;

  const DSP::StateVariableFilter& getLeftFilter() const { return filters[0]; }

 private:
  template <typename F>
  void forEachSmoother(F f);

  DSP::StateVariableFilter filters[2];
  DSP::SustainPedalEnvelope ampEnvelope;
  DSP::SustainPedalEnvelope filterEnvelope;
  double sampleRate = 1.0;
  SubSynthSubtractiveStageSettings settings;
  // The cutoff's octave offset last computed, and 2 to its power.
  float lastOctaves = 0.0f;
  float octaveFactor = 1.0f;
};

}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
