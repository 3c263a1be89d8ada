// Produces the raw stereo sound of one SubSynth voice: three oscillators and
// a noise source, each tuned, levelled and panned per sample from its
// settings, the note, a pitch envelope and the LFO modulation, then summed.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "music_dsp/dsp/constant_tables.h"
#include "music_dsp/dsp/future.h"
#include "music_dsp/dsp/pan_law.h"
#include "music_dsp/instruments/sub_synth_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {

class ISubSynthVoiceOscillatorGroup {
 public:
  virtual ~ISubSynthVoiceOscillatorGroup() = default;
  virtual void prepare(double sampleRate) = 0;
  virtual void reset() = 0;
  // Writes numSamples frames; returns how many.
  virtual std::int32_t render(const OscillatorGroupRenderContext& context) = 0;
  virtual SubSynthOscillatorGroupSettings& getSettings() = 0;
  virtual const SubSynthOscillatorGroupSettings& getSettings() const = 0;
};

// Highest frequency an oscillator is tuned to, whatever the modulation.
constexpr float kMaxOscillatorFrequency = 20000.0f;

// Oscillator: setSampleRate, setFrequency, setWaveform, setPulseWidth,
// resetPhase, getNextSample. Noise: setNoiseMode, reset, getNextSample.
// Envelope: the envelope generator's setters, setGate, reset.
template <typename Oscillator, typename Noise, typename Envelope>
class SubSynthVoiceOscillatorGroup : public ISubSynthVoiceOscillatorGroup {
 public:
  SubSynthVoiceOscillatorGroup(std::array<std::unique_ptr<Oscillator>, 3> oscillators_,
                               std::unique_ptr<Noise> noise_,
                               std::unique_ptr<Envelope> pitchEnvelope_)
      : oscillators(std::move(oscillators_)),
        noise(std::move(noise_)),
        pitchEnvelope(std::move(pitchEnvelope_)) {}
  SubSynthVoiceOscillatorGroup(const SubSynthVoiceOscillatorGroup&) = delete;
  SubSynthVoiceOscillatorGroup& operator=(const SubSynthVoiceOscillatorGroup&) = delete;

  void prepare(double sampleRate) override {
    for (auto& oscillator : oscillators) oscillator->setSampleRate(sampleRate);
    pitchEnvelope->setSampleRate(sampleRate);
    forEachSmoother([sampleRate](SmoothedValue& v) { v.setSampleRate(sampleRate); });
  }

  void reset() override {
    for (auto& oscillator : oscillators) oscillator->resetPhase();
    noise->reset();
    pitchEnvelope->reset();
    forEachSmoother([](SmoothedValue& v) { v.skipToTarget(); });
  }

  std::int32_t render(const OscillatorGroupRenderContext& context) override {
    applyOncePerCall();
    SubSynthEnvelopeSettings& pitch = settings.pitchEnvelope;
    const float velocityScale = 1.0f + pitch.velocitySensitivity * (context.velocity - 1.0f);
    const float noteHz = static_cast<float>(
        DSP::midiNoteFrequencyTable[static_cast<std::size_t>(clampValue(context.note, 0, 127))]);
    const SubSynthModulationValues& m = context.modulation;
    for (std::int32_t i = 0; i < context.numSamples; ++i) {
      advanceSmoothers();
      const float e = pitchEnvelope->setGate(context.gate);
      const float amount = presentValue(pitch.amount) * velocityScale;
      StereoSample frame;
      for (int k = 0; k < 3; ++k) {
        if (!settings.oscillatorOn[k]) continue;
        const float octaves = e * amount * 8.0f + m.at(Osc1Pitch + k, i) +
                              static_cast<float>(settings.octave[k]) +
                              (static_cast<float>(settings.semitones[k]) + settings.fine[k]) / 12.0f;
        if (octaves != lastOctaves[k] || noteHz != lastNoteHz[k]) {
          lastOctaves[k] = octaves;
          lastNoteHz[k] = noteHz;
          frequency[k] = clampValue(noteHz * std::exp2(octaves), 0.0f, kMaxOscillatorFrequency);
        }
        pulseWidth[k] =
            clampValue(presentValue(settings.pulseWidth[k]) + m.at(Osc1PulseWidth + k, i), 0.0f, 1.0f);
        updatePan(k, presentValue(settings.pan[k]) + m.at(Osc1Pan + k, i));
        levelGain[k] = presentValue(settings.level[k]) * powerOfTen(m.at(Osc1Level + k, i));
        oscillators[k]->setPulseWidth(pulseWidth[k]);
        oscillators[k]->setFrequency(frequency[k]);
        const float s = levelGain[k] * oscillators[k]->getNextSample();
        frame.left += s * panGains[k].first;
        frame.right += s * panGains[k].second;
      }
      updatePan(3, presentValue(settings.pan[3]) + m.at(NoisePan, i));
      levelGain[3] = presentValue(settings.level[3]) * powerOfTen(m.at(NoiseLevel, i));
      const float s = levelGain[3] * noise->getNextSample();
      frame.left += s * panGains[3].first;
      frame.right += s * panGains[3].second;
      context.output[i] = frame;
    }
    return context.numSamples;
  }

  SubSynthOscillatorGroupSettings& getSettings() override { return settings; }
  const SubSynthOscillatorGroupSettings& getSettings() const override { return settings; }

  const Oscillator& getOscillator(int k) const { return *oscillators[static_cast<std::size_t>(k)]; }
  const Envelope& getPitchEnvelope() const { return *pitchEnvelope; }

 private:
  template <typename F>
  void forEachSmoother(F f) {
    for (auto& v : settings.level) f(v);
    for (auto& v : settings.pan) f(v);
    for (auto& v : settings.pulseWidth) f(v);
    f(settings.pitchEnvelope.amount);
  }

  static float powerOfTen(float x) { return x == 0.0f ? 1.0f : std::pow(10.0f, x); }

  // The pan law is read only when the pan moved.
  void updatePan(int k, float pan) {
    if (pan == lastPan[k]) return;
    lastPan[k] = pan;
    panGains[k] = DSP::panToGains(pan);
  }

  void advanceSmoothers() {
    forEachSmoother([](SmoothedValue& v) { v.getNextValue(); });
  }

  // Waveforms, noise colour and envelope times switch at a render call; the
  // pitch envelope's sustain is taken at its target.
  void applyOncePerCall() {
    for (int k = 0; k < 3; ++k) oscillators[k]->setWaveform(settings.waveform[k]);
    noise->setNoiseMode(settings.noiseType);
    const SubSynthEnvelopeSettings& pitch = settings.pitchEnvelope;
    pitchEnvelope->setAttackMs(pitch.attackMs);
    pitchEnvelope->setDecayMs(pitch.decayMs);
    pitchEnvelope->setSustainLevel(pitch.sustain.getTargetValue());
    pitchEnvelope->setReleaseMs(pitch.releaseMs);
    pitchEnvelope->setAttackCurvature(pitch.attackCurvature);
    pitchEnvelope->setDecayCurvature(pitch.decayCurvature);
    pitchEnvelope->setReleaseCurvature(pitch.releaseCurvature);
  }

  std::array<std::unique_ptr<Oscillator>, 3> oscillators;
  std::unique_ptr<Noise> noise;
  std::unique_ptr<Envelope> pitchEnvelope;
  SubSynthOscillatorGroupSettings settings;
  // Differs from every value, so the first sample computes the frequencies.
  static constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();
  // Per-sample working values, and the inputs they were last computed from.
  float frequency[3] = {0.0f, 0.0f, 0.0f};
  float pulseWidth[3] = {0.5f, 0.5f, 0.5f};
  float levelGain[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::pair<float, float> panGains[4] = {{1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}};
  float lastOctaves[3] = {kUnset, kUnset, kUnset};
  float lastNoteHz[3] = {kUnset, kUnset, kUnset};
  float lastPan[4] = {0.5f, 0.5f, 0.5f, 0.5f};
};

}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
