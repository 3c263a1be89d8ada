/*
 * Supplies what a DDSP effect processor needs at set-up: a parameter list with the index of each
 * entry, and the effect itself, built from a JSON document. When the document holds settings, they
 * go to the factory as text together with the resource loader; otherwise the result is an effect
 * that writes silence.
 */
#include "music_dsp/processors/ddsp_effect_processor_utilities.h"

#include <algorithm>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/instruments/ddsp_effect_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace DDSPEffectProcessorUtilities {

DDSPParameterSet createParameters() {
  using Mode = Parameter::ScalingMode;
  DDSPParameterSet set{};
  auto& p = set.parameters;
  set.indices.transpose = appendIntParameter(p, "Transpose", -24, 24, 0);
  set.indices.drive = appendFloatParameter(p, "Drive", 0.0f, 1.0f, 0.1f, Mode::Power, 4.0f);
  set.indices.harmonicMixLevel =
      appendFloatParameter(p, "Harmonic Mix Level", 0.0f, 1.0f, 1.0f, Mode::Linear, 1.0f);
  set.indices.noiseMixLevel =
      appendFloatParameter(p, "Noise Mix Level", 0.0f, 1.0f, 1.0f, Mode::Linear, 1.0f);
  set.indices.wetGainDb =
      appendFloatParameter(p, "Wet Gain dB", -70.0f, 20.0f, 0.0f, Mode::Linear, 1.0f);
  set.indices.dryGainDb =
      appendFloatParameter(p, "Dry Gain dB", -70.0f, 20.0f, 0.0f, Mode::Linear, 1.0f);
  set.indices.wetMix = appendFloatParameter(p, "Wet Mix", 0.0f, 1.0f, 1.0f, Mode::Linear, 1.0f);
  return set;
}

void NullDDSPEffect::process(const float* /*input*/, int numSamples, float* output) {
  // A negative count is treated as zero, since std::fill needs an end that does not lie before its
  // start.
  std::fill(output, output + std::max(numSamples, 0), 0.0f);
}

std::unique_ptr<Instruments::DDSPEffect::IDDSPEffect> buildEffect(
    const nlohmann::json& document, const std::shared_ptr<File::IResourceLoader>& loader) {
  const auto found = document.is_object() ? document.find("ddsp_effect_settings") : document.end();
  // Missing, null, {} and [] all count as no settings; a document that is not an object arrives
  // here as end() too.
  if (found == document.end() || found->is_null() || found->empty()) {
    return std::make_unique<NullDDSPEffect>();
  }
  return Instruments::DDSPEffect::DDSPEffectFactory::build(dumpJson(*found), loader);
}

}  // namespace DDSPEffectProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
