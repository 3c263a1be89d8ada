// Produces one note of a sampler layer: the note's sample read at the rate
// its pitch settings and pitch envelope give, through an amplitude envelope
// and a state-variable filter with its own envelope, faded out fast when the
// voice is stolen.
#pragma once

#include <memory>

#include "music_dsp/dsp/envelope_generator.h"
#include "music_dsp/dsp/state_variable_filter.h"
#include "music_dsp/dsp/stereo_sample.h"
#include "music_dsp/dsp/voice_envelope.h"
#include "music_dsp/instruments/channel_pointers.h"
#include "music_dsp/instruments/sample_playback.h"
#include "music_dsp/instruments/sampler_settings.h"
#include "music_dsp/instruments/voice.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

using DSP::StereoSample;

class ISamplePlayer {
 public:
  virtual ~ISamplePlayer() = default;
  virtual void reset() = 0;
  virtual StereoSample renderNextSample(bool noteHeld) = 0;
  // A null sample changes nothing.
  virtual void start(int note, const SamplerSampleSettings* sample) = 0;
  virtual void prepare(double hostSampleRate) = 0;
  virtual void setFrequency(float hz) = 0;
  virtual void setGain(float gain) = 0;
  virtual void setPan(float pan) = 0;
  virtual bool isFinished() const = 0;
};

// Reads a sample's clip at a rate of frequency / base frequency times
// sample rate / host rate, looping while the clip says so.
class SamplePlayer : public ISamplePlayer {
 public:
  // Frequencies above this are taken as it.
  static constexpr float kMaxFrequency = 20000.0f;

  void reset() override { position = 0.0f; }
  StereoSample renderNextSample(bool noteHeld) override;
  void start(int note, const SamplerSampleSettings* sample) override;
  void prepare(double hostSampleRate) override { inverseHostSampleRate = 1.0 / hostSampleRate; }
  // Recomputes only when the frequency changes; at or below 0 the position
  // stands still.
  void setFrequency(float hz) override;
  void setGain(float gain_) override { gain = gain_; }
  // The pan law's gains are recomputed only when the pan changes.
  void setPan(float pan_) override;
  bool isFinished() const override;

  float getPosition() const { return position; }
  float getIncrement() const { return increment; }
  bool isFirstPass() const { return firstPass; }

 private:
  void updateIncrement();
  void updateLoop(bool noteHeld);

  float gain = 1.0f;
  float pan = 0.5f;
  float position = 0.0f;
  float increment = 0.0f;
  float inverseBaseFrequency = 0.0f;
  float sampleRateOfSample = 0.0f;
  double inverseHostSampleRate = 1.0;
  const SamplerSampleSettings* currentSample = nullptr;
  bool firstPass = true;
  bool insideLoop = false;
  float lastFrequency = -1.0f;
  float leftGain = 1.0f;
  float rightGain = 1.0f;
};

class ISamplerVoiceSubtractiveStage {
 public:
  virtual ~ISamplerVoiceSubtractiveStage() = default;
  virtual void prepare(double sampleRate) = 0;
  virtual void reset() = 0;
  virtual StereoSample process(StereoSample sample, float gate) = 0;
  virtual void setFilterBypass(bool bypass) = 0;
  virtual void setCutoff(float hz) = 0;
  // Q: the filters' damping becomes 1 / (2 Q).
  virtual void setResonance(float q) = 0;
  virtual void setFilterMode(int mode) = 0;
  virtual void setAmplitude(float amplitude) = 0;
  virtual void setFilterEnvelopeAmount(float amount) = 0;
  virtual DSP::SustainPedalEnvelope& getAmpEnvelope() = 0;
  virtual const DSP::SustainPedalEnvelope& getAmpEnvelope() const = 0;
  virtual DSP::SustainPedalEnvelope& getFilterEnvelope() = 0;
  virtual const DSP::SustainPedalEnvelope& getFilterEnvelope() const = 0;
  // At 0.5 or more both envelopes hold their releases.
  virtual void setSustainPedal(float value) = 0;
};

// Amplitude envelope and amplitude, then (unless bypassed) a stereo
// state-variable filter whose cutoff the filter envelope sweeps by up to 8
// octaves, kept below 0.48 of the sample rate.
class SamplerVoiceSubtractiveStage : public ISamplerVoiceSubtractiveStage {
 public:
  SamplerVoiceSubtractiveStage();

  void prepare(double sampleRate) override;
  void reset() override;
  StereoSample process(StereoSample sample, float gate) override;
  void setFilterBypass(bool bypass) override { filterBypass = bypass ? 1 : 0; }
  void setCutoff(float hz) override { cutoff = hz; }
  void setResonance(float q) override;
  void setFilterMode(int mode) override;
  void setAmplitude(float amplitude_) override { amplitude = amplitude_; }
  void setFilterEnvelopeAmount(float amount) override { filterEnvelopeAmount = amount; }
  DSP::SustainPedalEnvelope& getAmpEnvelope() override { return ampEnvelope; }
  const DSP::SustainPedalEnvelope& getAmpEnvelope() const override { return ampEnvelope; }
  DSP::SustainPedalEnvelope& getFilterEnvelope() override { return filterEnvelope; }
  const DSP::SustainPedalEnvelope& getFilterEnvelope() const override { return filterEnvelope; }
  void setSustainPedal(float value) override;

  const DSP::StateVariableFilter& getLeftFilter() const { return filters[0]; }

 private:
  DSP::StateVariableFilter filters[2];
  DSP::SustainPedalEnvelope ampEnvelope;
  DSP::SustainPedalEnvelope filterEnvelope;
  std::int32_t filterBypass = 0;
  double sampleRate = 1.0;
  float cutoff = 1.0f;
  float amplitude = 1.0f;
  float filterEnvelopeAmount = 0.0f;
};

class ISamplerVoice : public IVoice {
 public:
  virtual void prepare(double sampleRate) = 0;
  // Silence when free.
  virtual StereoSample renderNextSample() = 0;
  // Adds into both channels until the voice becomes free.
  virtual void renderAdd(ChannelPointers channels, int numSamples) = 0;
  virtual ISamplerVoiceSubtractiveStage* getSubtractiveStage() = 0;
  virtual ISamplePlayer* getSamplePlayer() = 0;
  virtual DSP::EnvelopeGenerator& getPitchEnvelope() = 0;
  virtual SamplerVoiceSettings* getVoiceSettings() = 0;
};

class SamplerVoice : public ISamplerVoice {
 public:
  // A voice counts as silent below this envelope level.
  static constexpr float kSilenceLevel = 0.0003f;

  SamplerVoice(std::shared_ptr<const SampleCollection> samples,
               std::unique_ptr<ISamplePlayer> player,
               std::unique_ptr<ISamplerVoiceSubtractiveStage> stage,
               SamplerVoiceSettings settings);

  void reset() override;
  bool isFree() const override { return state == VoiceState::Free; }
  VoiceState getState() const override { return state; }
  // A note no sample answers plays silence: the voice is free at once.
  void startNote(int note, float velocity) override;
  void release() override;
  void steal() override;
  void setNote(int note) override { settings.note = note; }
  void setVelocity(float velocity) override { settings.velocity = velocity; }
  int getNote() const override { return settings.note; }
  int getAgeInSamples() const override { return age; }
  void setSustainPedal(float value) override { stage->setSustainPedal(value); }

  // Throws the envelopes' std::runtime_error for a rate of 0 or less.
  void prepare(double sampleRate) override;
  StereoSample renderNextSample() override;
  void renderAdd(ChannelPointers channels, int numSamples) override;
  ISamplerVoiceSubtractiveStage* getSubtractiveStage() override { return stage.get(); }
  ISamplePlayer* getSamplePlayer() override { return player.get(); }
  DSP::EnvelopeGenerator& getPitchEnvelope() override { return pitchEnvelope; }
  SamplerVoiceSettings* getVoiceSettings() override { return &settings; }

 private:
  StereoSample renderSample();
  bool isFinished() const;

  std::shared_ptr<const SampleCollection> samples;
  std::unique_ptr<ISamplePlayer> player;
  std::unique_ptr<ISamplerVoiceSubtractiveStage> stage;
  DSP::EnvelopeGenerator pitchEnvelope;
  DSP::EnvelopeGenerator fadeEnvelope;
  SamplerVoiceSettings settings;
  VoiceState state = VoiceState::Free;
  int age = 0;
};

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
