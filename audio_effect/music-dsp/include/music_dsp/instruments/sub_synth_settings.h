// The records that make up a SubSynth sound (oscillator group, subtractive
// stage, LFOs and routings, voicing), the per-render modulation values all
// voices read, and the render requests passed between the synth's parts.
#pragma once

#include <cstdint>
#include <vector>

#include "music_dsp/dsp/constant_tables.h"
#include "music_dsp/dsp/exponential_smoothed_value.h"
#include "music_dsp/dsp/stereo_sample.h"
#include "music_dsp/instruments/channel_pointers.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {

using SmoothedValue = DSP::ExponentialSmoothedValue<float, 0>;
using DSP::StereoSample;
using DSP::SubSynthEnvelopeSettings;

// The value a smoothed setting stands at: where its glide has reached, or
// its target once it rests.
inline float presentValue(const SmoothedValue& v) {
  return v.isSmoothing() ? v.getCurrentValue() : v.getTargetValue();
}

struct SubSynthOscillatorGroupSettings {
  // 0 Sine, 1 Sawtooth, 2 Triangle, 3 PWM.
  std::int32_t waveform[3] = {0, 0, 0};
  // 0 White, 1 Pink, 2 Red.
  std::int32_t noiseType = 0;
  bool oscillatorOn[3] = {true, false, false};
  std::int32_t octave[3] = {0, 0, 0};
  std::int32_t semitones[3] = {0, 0, 0};
  float fine[3] = {0.0f, 0.0f, 0.0f};
  // Linear gains of oscillators 1-3 and (index 3) the noise.
  SmoothedValue level[4] = {SmoothedValue(0.25f), SmoothedValue(0.25f), SmoothedValue(0.25f),
                            SmoothedValue(0.0f)};
  // 0 left, 0.5 centre, 1 right.
  SmoothedValue pan[4] = {SmoothedValue(0.5f), SmoothedValue(0.5f), SmoothedValue(0.5f),
                          SmoothedValue(0.5f)};
  SmoothedValue pulseWidth[3] = {SmoothedValue(0.5f), SmoothedValue(0.5f), SmoothedValue(0.5f)};
  SubSynthEnvelopeSettings pitchEnvelope = DSP::defaultSubSynthModEnvelope;
};

struct SubSynthSubtractiveStageSettings {
  // The state-variable filter's type: 0 LowPass, 1 HighPass, 2 BandPass.
  std::int32_t filterMode = 0;
  SmoothedValue cutoffFrequency{1000.0f};
  // Octaves of cutoff per octave of note distance from MIDI note 60.
  SmoothedValue keyTracking{0.0f};
  // Q; the filters get a damping of 1 / (2 Q).
  SmoothedValue resonance{1.0f};
  SubSynthEnvelopeSettings ampEnvelope = DSP::defaultSubSynthAmpEnvelope;
  SubSynthEnvelopeSettings filterEnvelope = DSP::defaultSubSynthModEnvelope;
};

enum SubSynthModulationDestination : std::int32_t {
  Osc1Pitch = 0,
  Osc2Pitch = 1,
  Osc3Pitch = 2,
  Osc1Level = 3,
  Osc2Level = 4,
  Osc3Level = 5,
  NoiseLevel = 6,
  Osc1Pan = 7,
  Osc2Pan = 8,
  Osc3Pan = 9,
  NoisePan = 10,
  Osc1PulseWidth = 11,
  Osc2PulseWidth = 12,
  Osc3PulseWidth = 13,
  FilterCutoff = 14,
};
constexpr int kNumModulationDestinations = 15;
constexpr int kNumLFOs = 2;

struct SubSynthModulationValues {
  // One LFO output per sample of the current render call.
  std::vector<float> lfoValues[kNumLFOs];
  float routingAmounts[kNumLFOs][kNumModulationDestinations] = {};

  float at(int destination, int sample) const {
    return lfoValues[0][static_cast<std::size_t>(sample)] * routingAmounts[0][destination] +
           lfoValues[1][static_cast<std::size_t>(sample)] * routingAmounts[1][destination];
  }
};

struct SubSynthModulationSettings {
  std::int32_t lfoShape[kNumLFOs] = {0, 0};
  float lfoFrequency[kNumLFOs] = {2.0f, 2.0f};
  float lfoInitialPhase[kNumLFOs] = {0.0f, 0.0f};
  bool lfoSyncOn[kNumLFOs] = {false, false};
  // Note value indices; 15 is "Whole Note".
  std::int32_t lfoSyncPeriod[kNumLFOs] = {15, 15};
  float routingAmounts[kNumLFOs][kNumModulationDestinations] = {};
};

struct SubSynthSettings {
  // VoicingMode: 0 Mono, 1 Legato, 2 Poly.
  std::int32_t voicingMode = 2;
  std::int32_t polyphony = 6;
  SubSynthOscillatorGroupSettings oscillatorGroup;
  SubSynthSubtractiveStageSettings subtractiveStage;
  SubSynthModulationSettings modulation;
};

struct OscillatorGroupRenderContext {
  const SubSynthModulationValues& modulation;
  StereoSample* output;
  std::int32_t numSamples;
  float gate;
  std::int32_t note;
  float velocity;
};

struct SubtractiveStageRenderContext {
  const StereoSample* input;
  StereoSample* output;
  const SubSynthModulationValues& modulation;
  std::int32_t numSamples;
  float gate;
  std::int32_t note;
  float velocity;
};

struct SubSynthRenderContext {
  ChannelPointers output;
  std::int32_t numSamples = 0;
  double tempo = 120.0;
  double beatPosition = 0.0;
};

// Plain fields are copied; every smoothed value of `to` takes the target of
// its counterpart in `from`, so a playing voice glides to it.
void copySettingTargets(SubSynthEnvelopeSettings& to, const SubSynthEnvelopeSettings& from);
void copySettingTargets(SubSynthOscillatorGroupSettings& to,
                        const SubSynthOscillatorGroupSettings& from);
void copySettingTargets(SubSynthSubtractiveStageSettings& to,
                        const SubSynthSubtractiveStageSettings& from);

// Every smoothed value of the record takes the rate, or jumps to its target.
void setSmootherSampleRate(SubSynthEnvelopeSettings& settings, double sampleRate);
void skipSmoothersToTarget(SubSynthEnvelopeSettings& settings);

}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
