// What the DDSP effect processor shares with the effect: its seven
// parameters, and the effect that stands in when none is configured.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "music_dsp/file/i_resource_loader.h"
#include "music_dsp/instruments/i_ddsp_effect.h"
#include "music_dsp/processors/parameters.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace DDSPEffectProcessorUtilities {

struct DDSPParameterSet {
  struct Indices {
    std::int32_t transpose;
    std::int32_t drive;
    std::int32_t harmonicMixLevel;
    std::int32_t noiseMixLevel;
    std::int32_t wetGainDb;
    std::int32_t dryGainDb;
    std::int32_t wetMix;
  };
  Indices indices;
  Parameters parameters;
};

// "Transpose", "Drive", "Harmonic Mix Level", "Noise Mix Level",
// "Wet Gain dB", "Dry Gain dB", "Wet Mix", at indices 0 to 6.
DDSPParameterSet createParameters();

// Silence out, whatever comes in; no latency, state "{}".
class NullDDSPEffect : public Instruments::DDSPEffect::IDDSPEffect {
 public:
  void prepare(double, int) override {}
  void reset() override {}
  int getLatencySamples() override { return 0; }
  void process(const float* input, int numSamples, float* output) override;
  void setTranspose(float) override {}
  void setDrive(float) override {}
  void setHarmonicMixLevel(float) override {}
  void setNoiseMixLevel(float) override {}
  void getDisplayData(Instruments::DDSPEffect::DDSPDisplayData&) override {}
  std::string getState() override { return "{}"; }
};

// The effect of a document's "ddsp_effect_settings": the null effect when
// the member is absent, null or empty, otherwise what the DDSP effect
// factory builds from it (and throws).
std::unique_ptr<Instruments::DDSPEffect::IDDSPEffect> buildEffect(
    const nlohmann::json& document, const std::shared_ptr<File::IResourceLoader>& loader);

}  // namespace DDSPEffectProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
