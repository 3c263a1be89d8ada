/*
 * Turns a JSON settings text into a complete effect. It checks that the two required sections
 * exist, reads the config, then builds the parts from the inside out, each owner taking its parts
 * by unique_ptr. One config is handed to the detector, the model processor, the synthesis
 * processor and the effect, so they agree on frame sizes and counts. Bad settings or a part that
 * refuses its arguments end the build with an exception, and the parts already made are released.
 */
#include "music_dsp/instruments/ddsp_effect_factory.h"

#include <stdexcept>
#include <utility>

#include "ferrolin/core/thrustor.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/dsp/harmonic_oscillator.h"
#include "music_dsp/instruments/ddsp_amplitude_detector.h"
#include "music_dsp/instruments/ddsp_effect.h"
#include "music_dsp/instruments/ddsp_features_detector.h"
#include "music_dsp/instruments/ddsp_ferrolin_decoder.h"
#include "music_dsp/instruments/ddsp_filtered_noise_synth.h"
#include "music_dsp/instruments/ddsp_harmonic_synth.h"
#include "music_dsp/instruments/ddsp_harmonic_synth_inputs_smoother.h"
#include "music_dsp/instruments/ddsp_model_processor.h"
#include "music_dsp/instruments/ddsp_pitch_detector.h"
#include "music_dsp/instruments/ddsp_synthesis_processor.h"
#include "music_dsp/instruments/ddsp_time_varying_fir_filter.h"
#include "music_dsp/instruments/downsampled_ddsp_effect.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

std::unique_ptr<IDDSPEffect> DDSPEffectFactory::build(
    const std::string& settings, std::shared_ptr<File::IResourceLoader> resourceLoader) {
  const nlohmann::json json = parseJsonText(settings);
  DDSPSettings::requireKey(json, "ddsp_effect_config");
  DDSPSettings::requireKey(json, "ddsp_decoder");
  // The section goes back to text because the config reader takes text, not a parsed value.
  const DDSPEffectConfig config = readDDSPEffectConfig(dumpJson(json.at("ddsp_effect_config")));
  // This must come before the loader is dereferenced for the decoder below.
  if (!resourceLoader) {
    throw std::invalid_argument(
        "DDSPEffectFactory needs a resource loader for the decoder's files");
  }

  // Building the detector first means that a bad pitch frame or hop is refused before the
  // decoder's files are loaded.
  auto featuresDetector = std::make_unique<DDSPFeaturesDetector>(
      std::make_unique<DDSPPitchDetector>(), std::make_unique<DDSPAmplitudeDetector>(), config);
  auto modelProcessor = std::make_unique<DDSPModelProcessor>(
      buildDDSPDecoder(dumpJson(json.at("ddsp_decoder")), *resourceLoader), config);
  auto noiseSynth =
      std::make_unique<DDSPFilteredNoiseSynth>(std::make_unique<DDSPTimeVaryingFIRFilter>());
  auto harmonicSynth =
      std::make_unique<DDSPHarmonicSynth>(std::make_unique<DSP::HarmonicOscillator>());
  auto synthesisProcessor = std::make_unique<DDSPSynthesisProcessor>(
      std::make_unique<DDSPHarmonicSynthInputsSmoother>(), std::move(harmonicSynth),
      std::move(noiseSynth), config);
  auto effect = std::make_unique<DDSPEffect>(std::move(featuresDetector), std::move(modelProcessor),
                                             std::move(synthesisProcessor), config);

  // The flag is optional and a missing one means false, but a value that is not a boolean makes
  // get<bool> throw. The internal rate is required only when the flag is true.
  const auto resampled = json.find("use_resampled_ddsp_effect");
  if (resampled != json.end() && resampled->get<bool>()) {
    const double rate = DDSPSettings::requireDouble(json, "resampled_internal_sample_rate");
    return std::make_unique<DownsampledDDSPEffect>(std::move(effect), static_cast<float>(rate));
  }
  return effect;
}

// The loader comes by reference, so the caller has to rule out null first, as build does.
std::unique_ptr<IDDSPDecoder> DDSPEffectFactory::buildDDSPDecoder(
    const std::string& settings, File::IResourceLoader& resourceLoader) {
  return buildDDSPFerrolinDecoder<ferrolin::Thrustor>(settings, resourceLoader);
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
