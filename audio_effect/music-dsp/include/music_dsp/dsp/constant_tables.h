// The music-DSP layer's shared constant tables: the anti-aliasing filter
// designs of the oversamplers, the reverb network's default configuration,
// MIDI-note frequencies, a one-period sine table and the instruments' default
// envelopes. Built while the library loads; read-only afterwards, so any
// thread may read them.
#pragma once

#include <array>
#include <vector>

#include "music_dsp/dsp/envelope_generator.h"
#include "music_dsp/dsp/exponential_smoothed_value.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

// H(z) = gain * prod (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2);
// users run the first (order + 1) / 2 sections.
struct EllipticLowPassDesign {
  std::vector<std::vector<float>> numerators;
  std::vector<std::vector<float>> denominators;
  float gain = 1.0f;
  int order = 0;
  float passbandEdge = 0.0f;  // fraction of Nyquist
  float passbandRippleDb = 0.0f;
  float stopbandAttenuationDb = 0.0f;
};

extern const EllipticLowPassDesign antiAliasingDesignX8;
extern const EllipticLowPassDesign antiAliasingDesignX16;
extern const EllipticLowPassDesign antiAliasingDesignX32;

constexpr int kReverbLines = 12;

struct ReverbNetworkSettings {
  std::vector<float> inputGainsLeft;
  std::vector<float> inputGainsRight;
  std::vector<float> outputGainsLeft;
  std::vector<float> outputGainsRight;
  std::vector<int> delayLengths;
  std::vector<std::vector<float>> feedbackMatrix;
};

// Samples per line; every length is prime.
extern const std::vector<int> reverbDelayLengths;
// Row i weighs the lines' outputs into line i; orthogonal within 1.4e-5.
extern const std::vector<std::vector<float>> reverbFeedbackMatrix;
extern const ReverbNetworkSettings defaultReverbNetworkSettings;

// 440 * 2^((n - 69) / 12) Hz for n = 0 .. 127.
extern const std::array<double, 128> midiNoteFrequencyTable;
// sin(2 pi i / 128) with single-precision pi, one period, no closing entry.
extern const std::array<double, 128> sineTable128;
extern const float sqrtTwoPi;

struct SamplerEnvelopeSettings {
  EnvelopeParameters<float> times;
  ExponentialSmoothedValue<float, 0> amount{1.0f};
  float velocitySensitivity = 0.0f;
  float attackCurvature = 0.0f;
  float decayCurvature = 0.0f;
  float releaseCurvature = 0.0f;
};

extern const SamplerEnvelopeSettings defaultSamplerAmpEnvelope;

struct SubSynthEnvelopeSettings {
  float attackMs = 0.0f;
  float decayMs = 0.0f;
  ExponentialSmoothedValue<float, 0> sustain{1.0f};
  float releaseMs = 0.0f;
  ExponentialSmoothedValue<float, 0> amount{1.0f};
  float velocitySensitivity = 0.0f;
  float attackCurvature = 0.0f;
  float decayCurvature = 0.0f;
  float releaseCurvature = 0.0f;
};

extern const SubSynthEnvelopeSettings defaultSubSynthAmpEnvelope;
extern const SubSynthEnvelopeSettings defaultSubSynthModEnvelope;

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
