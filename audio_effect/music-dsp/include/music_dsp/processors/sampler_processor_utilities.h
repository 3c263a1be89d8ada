// The Sampler processor's parameter table (five master parameters, then
// forty for each of the first two layers) with the index of every
// parameter, and the operations that carry values between those parameters
// and the sampler's voice and layer settings.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "music_dsp/instruments/sampler.h"
#include "music_dsp/processors/parameters.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace SamplerProcessorUtilities {

using Instruments::Sampler::SamplerLayerSettingsList;

constexpr int kNumParameterLayers = 2;

struct SamplerEnvelopeParameterIndices {
  std::int32_t amount = 0;
  std::int32_t velocitySensitivity = 0;
  std::int32_t attackMs = 0;
  std::int32_t attackCurvature = 0;
  std::int32_t decayMs = 0;
  std::int32_t decayCurvature = 0;
  std::int32_t sustainLevel = 0;
  std::int32_t releaseMs = 0;
  std::int32_t releaseCurvature = 0;
};

struct SamplerLayerParameterIndices {
  std::int32_t voicingMode = 0;
  std::int32_t polyphony = 0;
  std::int32_t usingOneShot = 0;
  std::int32_t octave = 0;
  std::int32_t pitch = 0;
  std::int32_t finetune = 0;
  std::int32_t gain = 0;
  std::int32_t pan = 0;
  std::int32_t filterBypass = 0;
  std::int32_t filterFrequency = 0;
  std::int32_t filterKeyTracking = 0;
  std::int32_t filterResonance = 0;
  std::int32_t filterMode = 0;
  SamplerEnvelopeParameterIndices ampEnvelope;
  SamplerEnvelopeParameterIndices filterEnvelope;
  SamplerEnvelopeParameterIndices pitchEnvelope;
};

struct SamplerParameterIndices {
  std::int32_t masterOctave = 0;
  std::int32_t masterSemitones = 0;
  std::int32_t masterFinetune = 0;
  std::int32_t masterGainDb = 0;
  std::int32_t masterPan = 0;
  std::array<SamplerLayerParameterIndices, kNumParameterLayers> layers{};
};

// The parameter list with the indices of its members.
struct SamplerParameters {
  Parameters parameters;
  SamplerParameterIndices indices;
};

// "L" + layer number (from 1) + " " + name.
std::string layerParameterName(int layerNumber, const std::string& name);

// The 85 parameters at their defaults.
SamplerParameters createParameters();

class ISamplerProcessorUtilityMethods {
 public:
  virtual ~ISamplerProcessorUtilityMethods() = default;
  // Layer parameters into the first two layers' listed voices, master
  // parameters into every listed voice of every layer. Audio thread:
  // allocates nothing.
  virtual void applyParametersToSampler(const SamplerParameters& parameters,
                                        SamplerLayerSettingsList& layers) = 0;
  // The first listed voice of each of the first two layers into the layer
  // parameters, and the first layer's master settings into the master
  // parameters; a layer without voices leaves its parameters as they are.
  virtual void setParametersFromSampler(const SamplerLayerSettingsList& layers,
                                        SamplerParameters& parameters) = 0;
};

class SamplerProcessorUtilityMethods : public ISamplerProcessorUtilityMethods {
 public:
  void applyParametersToSampler(const SamplerParameters& parameters,
                                SamplerLayerSettingsList& layers) override;
  void setParametersFromSampler(const SamplerLayerSettingsList& layers,
                                SamplerParameters& parameters) override;
};

}  // namespace SamplerProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
