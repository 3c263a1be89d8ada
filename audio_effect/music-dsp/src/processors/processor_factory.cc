#include "music_dsp/processors/processor_factory.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/processors/chorus_processor.h"
#include "music_dsp/processors/compressor_processor.h"
#include "music_dsp/processors/distortion_processor.h"
#include "music_dsp/processors/echo_processor.h"
#include "music_dsp/processors/gain_and_pan_processor.h"
#include "music_dsp/processors/gain_processor.h"
#include "music_dsp/processors/limiter_processor.h"
#include "music_dsp/processors/midi_sequencer_processor.h"
#include "music_dsp/processors/mixer_processor.h"
#include "music_dsp/processors/parameters.h"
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

struct Registration {
  const char* name;
  Constructor make;
};

// The registry, matched exactly in this order. Processors that load files
// take the loader; the others ignore it.
const Registration kRegistry[] = {
    {"Chorus", [](const Loader&) { return std::make_shared<ChorusProcessor>(); }},
    {"Compressor", [](const Loader&) { return std::make_shared<CompressorProcessor>(); }},
    {"Distortion", [](const Loader&) { return std::make_shared<DistortionProcessor>(); }},
    {"Echo", [](const Loader&) { return std::make_shared<EchoProcessor>(true); }},
    {"Filter", [](const Loader&) { return std::make_shared<StateVariableFilterProcessor>(); }},
    {"Gain", [](const Loader&) { return std::make_shared<GainProcessor>(); }},
    {"GainAndPan", [](const Loader&) { return std::make_shared<GainAndPanProcessor>(); }},
    {"Limiter", [](const Loader&) { return std::make_shared<LimiterProcessor>(); }},
    {"MidiSequencer", [](const Loader&) { return std::make_shared<MidiSequencerProcessor>(); }},
    {"Mixer", [](const Loader&) { return std::make_shared<MixerProcessor>(); }},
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

[[noreturn]] void throwUnregistered(const std::string& name) {
  throw std::invalid_argument("ProcessorFactory::build: no processor exists with name `" + name +
                              "`");
}

// "" gives {}; a "parameters" member must be an object or an array.
nlohmann::json readSettings(const std::string& settings) {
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
    const double d = value.get<double>();
    if (!(d >= INT_MIN && d <= INT_MAX)) return false;
    count = value.get<std::int32_t>();
    return true;
  }
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  count = static_cast<std::int32_t>(parsed);
  return true;
}

std::shared_ptr<IProcessor> buildMixer(const std::string& settings) {
  const auto json = readSettings(settings);
  std::int32_t inputs = 0, outputs = 0;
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

// Read for their errors only: these processors are not part of this build
// and yield an empty pointer.
std::shared_ptr<IProcessor> buildNothing(const std::string& settings) {
  readSettings(settings);
  return nullptr;
}

using SettingsStep = std::function<std::shared_ptr<IProcessor>(const std::string&, const Loader&)>;

struct SettingsRegistration {
  const char* name;
  SettingsStep make;
};

const SettingsRegistration kSettingsSteps[] = {
    {"Mixer", [](const std::string& s, const Loader&) { return buildMixer(s); }},
    {"RecordingTap", [](const std::string& s, const Loader&) { return buildNothing(s); }},
    {"Tap", [](const std::string& s, const Loader&) { return buildNothing(s); }},
    {"TimeStretchingAudioPlayer", [](const std::string& s, const Loader&) { return buildNothing(s); }},
    {"VariSpeedAudioPlayer", [](const std::string& s, const Loader&) { return buildNothing(s); }},
    {"Vst3Plugin", [](const std::string& s, const Loader&) { return buildNothing(s); }},
};

}  // namespace

bool processorNeedsBuildSettings(const std::string& name) {
  for (const char* candidate : kBuildSettingsNames) {
    if (name == candidate) return true;
  }
  return false;
}

namespace ProcessorFactory {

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
  auto processor = build(name, std::move(resourceLoader));
  if (!processor->setState(std::move(state))) {
    throw std::invalid_argument(
        "ProcessorFactory::build: Invalid state argument detected for processor: \"" + name +
        "\"");
  }
  return processor;
}

std::shared_ptr<IProcessor> build(std::string name, std::vector<std::uint8_t> state,
                                  std::vector<std::string> searchPaths) {
  return build(std::move(name), std::move(state),
               File::createSharedLocalFileLoader(std::move(searchPaths)));
}

std::shared_ptr<IProcessor> build(std::string name, std::string settings, Loader resourceLoader) {
  if (processorNeedsBuildSettings(name)) {
    for (const auto& step : kSettingsSteps) {
      if (name == step.name) return step.make(settings, resourceLoader);
    }
    throwUnregistered(name);
  }
  auto processor = build(name, File::createSharedLocalFileLoader({}));
  applyParameters(*processor, readSettings(settings));
  return processor;
}

std::shared_ptr<IProcessor> build(std::string name, std::string settings,
                                  std::vector<std::string> searchPaths) {
  return build(std::move(name), std::move(settings),
               File::createSharedLocalFileLoader(std::move(searchPaths)));
}

}  // namespace ProcessorFactory
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
