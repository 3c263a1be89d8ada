/*
 * Creates processors by name, either bare, from a saved state or from JSON build settings. Bare
 * and state builds look the name up in kRegistry. Settings builds first ask
 * processorNeedsBuildSettings: names listed there go to their own step in kSettingsSteps, and the
 * others are built from the registry and then given their parameters. Overloads that take search
 * paths wrap them in a local file loader and pass on to the loader forms. Bad names, states and
 * settings are reported by exceptions, while some settings steps return an empty pointer on
 * purpose.
 */
#include "music_dsp/processors/processor_factory.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/clip_serialisation.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/instruments/sampler_description.h"
#include "music_dsp/processors/chorus_processor.h"
#include "music_dsp/processors/compressor_processor.h"
#include "music_dsp/processors/ddsp_effect_processor.h"
#include "music_dsp/processors/distortion_processor.h"
#include "music_dsp/processors/echo_processor.h"
#include "music_dsp/processors/filterbank_vocoder_processor.h"
#include "music_dsp/processors/gain_and_pan_processor.h"
#include "music_dsp/processors/gain_processor.h"
#include "music_dsp/processors/limiter_processor.h"
#include "music_dsp/processors/midi_channel_filter_processor.h"
#include "music_dsp/processors/midi_sequencer_processor.h"
#include "music_dsp/processors/mixer_processor.h"
#include "music_dsp/processors/parameter_change_transform_processor.h"
#include "music_dsp/processors/parameters.h"
#ifndef KIVO_ANDROID_TRIM
#include "music_dsp/processors/pitch_correction_processor.h"
#endif
#include "music_dsp/processors/reverb_processor.h"
#include "music_dsp/processors/sampler_processor.h"
#include "music_dsp/processors/source_processor.h"
#include "music_dsp/processors/state_variable_filter_processor.h"
#include "music_dsp/processors/sub_synth_processor.h"
#include "music_dsp/processors/through_processor.h"
#include "music_dsp/processors/time_domain_pitch_shifter_processor.h"
#include "music_dsp/processors/vibrato_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Loader = std::shared_ptr<File::IResourceLoader>;
using Constructor = std::function<std::shared_ptr<IProcessor>(const Loader&)>;

// Pairs a name with a function, not an instance, so each build call gets a processor of its own.
struct Registration {
  const char* name;
  Constructor make;
};

// The registry, matched exactly in this order. Processors that load files
// take the loader; the others ignore it.
const Registration kRegistry[] = {
    {"Chorus", [](const Loader&) { return std::make_shared<ChorusProcessor>(); }},
    {"Compressor", [](const Loader&) { return std::make_shared<CompressorProcessor>(); }},
    {"DDSPEffect", [](const Loader& l) { return std::make_shared<DDSPEffectProcessor>(l); }},
    {"Distortion", [](const Loader&) { return std::make_shared<DistortionProcessor>(); }},
    {"Echo", [](const Loader&) { return std::make_shared<EchoProcessor>(true); }},
    {"Filter", [](const Loader&) { return std::make_shared<StateVariableFilterProcessor>(); }},
    {"Gain", [](const Loader&) { return std::make_shared<GainProcessor>(); }},
    {"GainAndPan", [](const Loader&) { return std::make_shared<GainAndPanProcessor>(); }},
    {"Limiter", [](const Loader&) { return std::make_shared<LimiterProcessor>(); }},
    {"MidiChannelFilter", [](const Loader&) { return std::make_shared<MidiChannelFilterProcessor>(); }},
    {"MidiSequencer", [](const Loader&) { return std::make_shared<MidiSequencerProcessor>(); }},
    {"Mixer", [](const Loader&) { return std::make_shared<MixerProcessor>(); }},
    {"NonInteractive::FilterbankVocoder",
     [](const Loader&) { return std::make_shared<NonInteractive::FilterbankVocoderProcessor>(); }},
    {"ParameterChangeTransform",
     [](const Loader&) { return std::make_shared<ParameterChangeTransformProcessor>(); }},
#ifndef KIVO_ANDROID_TRIM
    // The tune-to-target sizes: a retune window of up to 9 frames, stereo,
    // frames of 2048 every 256 samples.
    {"PitchCorrection",
     [](const Loader&) {
       // The 9 also selects the measured wording in retuneSpeedUnit; another value here would
       // switch the parameter's unit text to the window in hops.
       return std::make_shared<PitchCorrectionProcessor>(9, 2, 2048, 256,
                                                         Pitch::PitchDetectorConfig{});
     }},
#endif
    {"Reverb", [](const Loader&) { return std::make_shared<ReverbProcessor>(); }},
    {"Sampler", [](const Loader& loader) { return std::make_shared<SamplerProcessor>(loader); }},
    {"Source", [](const Loader& loader) { return std::make_shared<SourceProcessor>(loader); }},
    {"SubSynth", [](const Loader&) { return std::make_shared<SubSynthProcessor>(); }},
    {"Through", [](const Loader&) { return std::make_shared<ThroughProcessor>(); }},
    {"TimeDomainPitchShifter",
     [](const Loader&) {
       return std::make_shared<TimeDomainPitchShifterProcessor>(1024, 256, 2.0f, true);
     }},
    {"Vibrato", [](const Loader&) { return std::make_shared<VibratoProcessor>(); }},
};

// Names whose build-settings path has its own steps. Those without a step
// here yet answer as unregistered names.
const char* const kBuildSettingsNames[] = {"DDSPEffect",
                                           "Mixer",
                                           "ParameterChangeTransform",
                                           "RecordingTap",
                                           "Source",
                                           "VariSpeedAudioPlayer",
                                           "Sampler",
                                           "Tap",
                                           "TimeStretchingAudioPlayer",
                                           "Vst3Plugin"};

// Marked noreturn so that build may end in this call without a return statement after it.
[[noreturn]] void throwUnregistered(const std::string& name) {
  throw std::invalid_argument("ProcessorFactory::build: no processor exists with name `" + name +
                              "`");
}

// "" gives {}; a "parameters" member must be an object or an array.
nlohmann::json readSettings(const std::string& settings) {
  // A root that is not an object passes through, so callers test is_object themselves before they
  // look for keys. A null "parameters" member is accepted as well and later treated like {}.
  nlohmann::json json = settings.empty() ? nlohmann::json::object() : parseJsonText(settings);
  if (json.is_object() && json.contains("parameters")) {
    const auto& parameters = json.at("parameters");
    if (!parameters.is_object() && !parameters.is_array() && !parameters.is_null()) {
      throw std::invalid_argument(
          "Invalid processor build settings: 'parameters' field expected to be structured.");
    }
  }
  return json;
}

// Without parameters the settings are applied as "{}", not skipped, so the processor goes through
// the same prepare and process pass in either case. An array gets this far too but names no
// parameters, so the values stay as they are.
void applyParameters(IProcessor& processor, const nlohmann::json& settings) {
  if (!settings.is_object() || !settings.contains("parameters")) {
    applyParameterSettings(processor, "{}");
    return;
  }
  const auto& parameters = settings.at("parameters");
  applyParameterSettings(processor, parameters.is_null() ? "{}" : dumpJson(parameters));
}

// A JSON number, or a text read as a base-10 integer (leading blanks and a
// sign allowed, reading stops at the first non-digit).
bool readChannelCount(const nlohmann::json& value, std::int32_t& count) {
  if (value.is_number_integer() || value.is_number_float()) {
    // The range is tested as a double first, because converting a number outside the target type's
    // range is undefined. A fraction is then cut off: 2.9 gives 2.
    const double d = value.get<double>();
    if (!(d >= INT_MIN && d <= INT_MAX)) return false;
    count = value.get<std::int32_t>();
    return true;
  }
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number fail.
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  // end still equals begin when no digits were read, as for "" or "ch", whereas " 12ch" gives 12.
  // The INT limits matter where long is wider than int. On failure count keeps its old value.
  if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  count = static_cast<std::int32_t>(parsed);
  return true;
}

std::shared_ptr<IProcessor> buildMixer(const std::string& settings) {
  const auto json = readSettings(settings);
  std::int32_t inputs = 0, outputs = 0;
  // The order matters: each key is tested for before at() reads it, as at() would throw its own
  // error in place of the message below.
  if (!json.is_object() || !json.contains("num_input_channels") ||
      !json.contains("num_output_channels") ||
      !readChannelCount(json.at("num_input_channels"), inputs) ||
      !readChannelCount(json.at("num_output_channels"), outputs)) {
    throw std::invalid_argument(
        "Mixer processor build settings is invalid. It should contain \"num_input_channels\" and "
        "\"num_output_channels\" keys, whose associated values must both be integers.");
  }
  return std::make_shared<MixerProcessor>(inputs, outputs);
}

// The text must be JSON (no settings reader here: "" is a parse error); an
// absent, null or empty "ddsp_effect_settings" gives the null effect.
std::shared_ptr<IProcessor> buildDDSPEffect(const std::string& settings, const Loader& loader) {
  // Stands outside the try block, so a parse error reaches the caller with its own message; only
  // failures while building the effect get the prefix below.
  const nlohmann::json json = parseJsonText(settings);
  std::shared_ptr<IProcessor> processor;
  try {
    processor = std::make_shared<DDSPEffectProcessor>(
        DDSPEffectProcessorUtilities::buildEffect(json, loader), loader);
  } catch (const std::exception& e) {
    throw std::invalid_argument(std::string("DDSPEffect processor build settings is invalid. Error: ") +
                                e.what());
  }
  // Runs after construction and outside the try, so a refused parameter value is reported as such
  // and not as a bad effect.
  applyParameters(*processor, json);
  return processor;
}

// The JSON text of a settings value: "{}" for null and empty values.
std::string settingsValueText(const nlohmann::json& value) {
  // Gives readers that expect an object one to work on: null, [] and {} all become "{}", while 0,
  // false and "" are dumped as they are.
  if (value.is_null() || ((value.is_object() || value.is_array()) && value.empty())) return "{}";
  return dumpJson(value);
}

// Adds the settings as they were read to the message, so the caller can see which keys did arrive.
[[noreturn]] void throwMissingKey(const std::string& processorName, const std::string& key,
                                  const nlohmann::json& settings) {
  throw std::invalid_argument("ProcessorFactory::build for " + processorName +
                              " processor: required key `" + key + "` not found in " +
                              settingsValueText(settings));
}

std::shared_ptr<IProcessor> buildSource(const std::string& settings, const Loader& loader) {
  const auto json = readSettings(settings);
  if (!json.is_object() || !json.contains("sequenced_clip")) {
    throwMissingKey("Source", "sequenced_clip", json);
  }
  // The clip reader only borrows the loader through a raw pointer, while the processor below
  // receives the shared pointer. A clip given as null is read as "{}"; only an absent key is an
  // error.
  auto clip = sequencedClipFromJson(settingsValueText(json.at("sequenced_clip")), loader.get());
  return std::make_shared<SourceProcessor>(std::move(clip), loader);
}

// The transforms go in through the processor's own state reader; a list it
// cannot read leaves it without transforms.
std::shared_ptr<IProcessor> buildParameterChangeTransform(const std::string& settings) {
  const auto json = readSettings(settings);
  if (!json.is_object() || !json.contains("transforms")) {
    throwMissingKey("ParameterChangeTransform", "transforms", json);
  }
  auto processor = std::make_shared<ParameterChangeTransformProcessor>();
  // Starts from the new processor's own state and replaces one member, so the rest of the state
  // has the form its reader expects.
  nlohmann::json state = parseJson(processor->getState());
  state["transforms"] = json.at("transforms");
  const std::string text = dumpJson(state);
  processor->setState({text.begin(), text.end()});
  return processor;
}

// Read for their errors only: these processors are not part of this build
// and yield an empty pointer.
std::shared_ptr<IProcessor> buildNothing(const std::string& settings) {
  readSettings(settings);
  return nullptr;
}

// The description is read with the loader, so its samples load here.
std::shared_ptr<IProcessor> buildSampler(const std::string& settings, const Loader& loader) {
  const auto json = parseJsonText(settings);
  // A missing description is not an error: the sampler is then read from "{}".
  const bool hasDescription = json.is_object() && json.contains("sampler_desc");
  auto sampler = Instruments::Sampler::readSamplerDescription(
      hasDescription ? dumpJson(json.at("sampler_desc")) : "{}", loader.get());
  auto processor = std::make_shared<SamplerProcessor>(
      std::move(sampler), std::make_unique<SamplerProcessorUtilities::SamplerProcessorUtilityMethods>(),
      loader);
  // Applied last, once the processor owns the finished sampler, since this runs a block through
  // it.
  applyParameters(*processor, json);
  return processor;
}

using SettingsStep = std::function<std::shared_ptr<IProcessor>(const std::string&, const Loader&)>;

// Like Registration, but the function also receives the settings text and parses it itself, as the
// steps differ in how they treat empty text.
struct SettingsRegistration {
  const char* name;
  SettingsStep make;
};

// Must cover the names in kBuildSettingsNames: one listed there without an entry here ends in
// throwUnregistered, even if kRegistry knows it.
const SettingsRegistration kSettingsSteps[] = {
    {"DDSPEffect", [](const std::string& s, const Loader& l) { return buildDDSPEffect(s, l); }},
    {"Mixer", [](const std::string& s, const Loader&) { return buildMixer(s); }},
    {"ParameterChangeTransform",
     [](const std::string& s, const Loader&) { return buildParameterChangeTransform(s); }},
    {"Source", [](const std::string& s, const Loader& loader) { return buildSource(s, loader); }},
    {"RecordingTap", [](const std::string& s, const Loader&) { return buildNothing(s); }},
    {"Sampler", [](const std::string& s, const Loader& loader) { return buildSampler(s, loader); }},
    {"Tap", [](const std::string& s, const Loader&) { return buildNothing(s); }},
    {"TimeStretchingAudioPlayer", [](const std::string& s, const Loader&) { return buildNothing(s); }},
    {"VariSpeedAudioPlayer", [](const std::string& s, const Loader&) { return buildNothing(s); }},
    {"Vst3Plugin", [](const std::string& s, const Loader&) { return buildNothing(s); }},
};

}  // namespace

// Exact comparison, case included. A true answer means build with settings takes the
// kSettingsSteps route and never falls back to kRegistry.
bool processorNeedsBuildSettings(const std::string& name) {
  for (const char* candidate : kBuildSettingsNames) {
    if (name == candidate) return true;
  }
  return false;
}

namespace ProcessorFactory {

// Lists kRegistry in its order. Names known to kSettingsSteps alone, such as "Tap", are absent,
// and building them without settings throws.
std::vector<std::string> names() {
  std::vector<std::string> list;
  for (const auto& entry : kRegistry) list.emplace_back(entry.name);
  return list;
}

// Gives the processor with its defaults; no settings are applied and nothing is prepared here. An
// unknown name throws std::invalid_argument.
std::shared_ptr<IProcessor> build(std::string name, Loader resourceLoader) {
  for (const auto& entry : kRegistry) {
    if (name == entry.name) return entry.make(resourceLoader);
  }
  throwUnregistered(name);
}

std::shared_ptr<IProcessor> build(std::string name, std::vector<std::string> searchPaths) {
  return build(std::move(name), File::createSharedLocalFileLoader(std::move(searchPaths)));
}

std::shared_ptr<IProcessor> build(std::string name, std::vector<std::uint8_t> state,
                                  Loader resourceLoader) {
  // The name is copied, not moved, because the error message below still needs it.
  auto processor = build(name, std::move(resourceLoader));
  // A refused state gives no half-restored processor: the exception discards it. The processor's
  // own reason is added when it has one, otherwise the message ends after the name.
  if (!processor->setState(std::move(state))) {
    const std::string why = processor->stateRefusal();
    throw std::invalid_argument(
        "ProcessorFactory::build: Invalid state argument detected for processor: \"" + name +
        "\"" + (why.empty() ? "" : ": " + why));
  }
  return processor;
}

std::shared_ptr<IProcessor> build(std::string name, std::vector<std::uint8_t> state,
                                  std::vector<std::string> searchPaths) {
  return build(std::move(name), std::move(state),
               File::createSharedLocalFileLoader(std::move(searchPaths)));
}

// Chooses between the two routes by name. The result may be empty for the steps that go to
// buildNothing.
std::shared_ptr<IProcessor> build(std::string name, std::string settings, Loader resourceLoader) {
  if (processorNeedsBuildSettings(name)) {
    for (const auto& step : kSettingsSteps) {
      if (name == step.name) return step.make(settings, resourceLoader);
    }
    throwUnregistered(name);
  }
  // An empty loader is enough on this route: the registered processors that use one, DDSPEffect,
  // Sampler and Source, have settings steps and were handled above.
  auto processor = build(name, File::createSharedLocalFileLoader({}));
  // Malformed settings throw here, after construction, and the new processor is released with the
  // exception.
  applyParameters(*processor, readSettings(settings));
  return processor;
}

// The type of the second argument tells this overload from the state form: a string holds
// settings, a byte vector holds a state.
std::shared_ptr<IProcessor> build(std::string name, std::string settings,
                                  std::vector<std::string> searchPaths) {
  return build(std::move(name), std::move(settings),
               File::createSharedLocalFileLoader(std::move(searchPaths)));
}

}  // namespace ProcessorFactory
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
