// Produces one note of the SubSynth: its oscillator group's sound through
// its subtractive stage, added into the synth's output, with a 5 ms fade
// when the voice is stolen.
#pragma once

#include <memory>
#include <vector>

#include "music_dsp/dsp/envelope_generator.h"
#include "music_dsp/dsp/noise_oscillator.h"
#include "music_dsp/dsp/waveform_oscillator.h"
#include "music_dsp/instruments/sub_synth_voice_oscillator_group.h"
#include "music_dsp/instruments/sub_synth_voice_subtractive_stage.h"
#include "music_dsp/instruments/voice.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {

// Where the synth writes a voice's settings.
struct SubSynthVoiceSettings {
  SubSynthOscillatorGroupSettings* oscillatorGroup;
  SubSynthSubtractiveStageSettings* subtractiveStage;
};

struct ConstSubSynthVoiceSettings {
  const SubSynthOscillatorGroupSettings* oscillatorGroup;
  const SubSynthSubtractiveStageSettings* subtractiveStage;
};

class ISubSynthVoice : public IVoice {
 public:
  virtual void prepare(double sampleRate, std::int32_t maximumBlockSize) = 0;
  // Adds into both channels; numSamples at most the prepared maximum.
  virtual void render(const SubSynthModulationValues& modulation, ChannelPointers output,
                      std::int32_t numSamples) = 0;
  virtual SubSynthVoiceSettings getSettings() = 0;
  virtual ConstSubSynthVoiceSettings getSettings() const = 0;
};

class SubSynthVoice : public ISubSynthVoice {
 public:
  // A voice whose envelopes are below this has finished.
  static constexpr float kSilenceLevel = 0.0003f;

  SubSynthVoice(std::unique_ptr<ISubSynthVoiceOscillatorGroup> oscillatorGroup,
                std::unique_ptr<ISubSynthVoiceSubtractiveStage> subtractiveStage);
  SubSynthVoice(const SubSynthVoice&) = delete;
  SubSynthVoice& operator=(const SubSynthVoice&) = delete;

  void reset() override;
  bool isFree() const override { return state == VoiceState::Free; }
  VoiceState getState() const override { return state; }
  void startNote(int note, float velocity) override;
  void release() override;
  void steal() override;
  void setNote(int note_) override { note = note_; }
  void setVelocity(float velocity_) override { velocity = velocity_; }
  int getNote() const override { return note; }
  int getAgeInSamples() const override { return age; }
  void setSustainPedal(float value) override { subtractiveStage->setSustainPedal(value); }

  // Does not change the state.
  void prepare(double sampleRate, std::int32_t maximumBlockSize) override;
  void render(const SubSynthModulationValues& modulation, ChannelPointers output,
              std::int32_t numSamples) override;
  SubSynthVoiceSettings getSettings() override { return settings; }
  ConstSubSynthVoiceSettings getSettings() const override {
    return {settings.oscillatorGroup, settings.subtractiveStage};
  }

  float getVelocity() const { return velocity; }
  const DSP::EnvelopeGenerator& getFadeEnvelope() const { return fadeEnvelope; }

 private:
  std::unique_ptr<ISubSynthVoiceOscillatorGroup> oscillatorGroup;
  std::unique_ptr<ISubSynthVoiceSubtractiveStage> subtractiveStage;
  DSP::EnvelopeGenerator fadeEnvelope;
  SubSynthVoiceSettings settings;
  VoiceState state = VoiceState::Free;
  std::int32_t age = 0;
  std::int32_t note = 0;
  float velocity = 0.0f;
  std::vector<StereoSample> oscillatorBuffer;
  std::vector<StereoSample> stageBuffer;
};

using SubSynthOscillatorGroup =
    SubSynthVoiceOscillatorGroup<DSP::WaveformOscillator, DSP::NoiseOscillator, DSP::EnvelopeGenerator>;

// A voice of three sine oscillators on the collection, white noise and a
// curved pitch envelope: the synth's own voice.
std::unique_ptr<SubSynthVoice> makeSubSynthVoice(
    const std::shared_ptr<const DSP::WavetableCollection>& collection);

}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
