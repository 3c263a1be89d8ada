/*
 * Builds processors by name and checks what comes back: a processor, an empty pointer or an
 * exception with a fixed text. The second argument picks the path: none, a saved state as bytes,
 * or build settings as text, which is why the tests spell out bytes() and std::string. The last
 * argument is a loader or a list of strings. The paths differ in how they fail, so the same name
 * or the same broken text can give another outcome on another path. Most messages are compared
 * whole through messageOf, so rewording one breaks a test here.
 */
#include "music_dsp/processors/processor_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../../graph/tests/graph_test_utilities.h"
#include "music_dsp/file/local_file_loader.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Graph::Testing::messageOf;

// The result has no terminating zero, so a state handed to the builder is exactly the characters
// of the JSON text.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::shared_ptr<File::IResourceLoader> loader() { return File::createSharedLocalFileLoader({}); }

// These names answer nullptr when built from settings text, but count as unregistered when built
// by name alone or from a state.
const char* const kEmptyPointerNames[] = {"RecordingTap", "Tap", "TimeStretchingAudioPlayer",
                                          "VariSpeedAudioPlayer", "Vst3Plugin"};

// The lookup neither folds case nor trims: "gain" and "Vibrato " fail although "Gain" and
// "Vibrato" are registered.
TEST(ProcessorFactory, BuildsRegisteredNamesExactly) {
  for (const char* name : {"Through", "Gain", "GainAndPan", "Mixer", "Filter", "Compressor",
                           "Limiter", "Distortion", "Echo", "Chorus", "Vibrato",
                           "TimeDomainPitchShifter", "MidiSequencer", "MidiChannelFilter",
                           "ParameterChangeTransform", "Source"}) {
    const auto processor = ProcessorFactory::build(name, loader());
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->getName(), name);
    // The overload that takes a list of strings instead of a loader must find the same names.
    EXPECT_EQ(ProcessorFactory::build(name, std::vector<std::string>{})->getName(), name);
  }
  // The name is a std::string here so that + can join it into the expected message.
  for (const std::string name :
       {"reverb", "Reverb ", "", "gain", "StreamSource", "chorus", "Vibrato "}) {
    EXPECT_EQ(messageOf([&] { ProcessorFactory::build(name, loader()); }),
              "ProcessorFactory::build: no processor exists with name `" + name + "`");
  }
}

// Every registered processor's numeric parameters declare a default inside
// their own range: the description a host reads (and processors.md) says
// what a fresh processor holds.
TEST(ProcessorFactory, EveryDefaultLiesInItsRange) {
  for (const std::string& name : ProcessorFactory::names()) {
    const auto processor = ProcessorFactory::build(name, loader());
    // A null result has no parameters to look at, and calling through it would crash.
    if (processor == nullptr) continue;
    for (const Parameter& parameter : processor->getParameters()) {
      // Parameters of other types are left out, since the range check below is meant for numbers.
      if (!parameter.hasType(Parameter::Type::Float) && !parameter.hasType(Parameter::Type::Int)) {
        continue;
      }
      EXPECT_GE(parameter.getDefaultValue(), parameter.getMin()) << name << " " << parameter.getName();
      EXPECT_LE(parameter.getDefaultValue(), parameter.getMax()) << name << " " << parameter.getName();
      // Up to the float rounding of the parameter's curve.
      const float span = parameter.getMax() - parameter.getMin();
      // The tolerance grows with the range: a span of 72 allows a difference of 0.00072, while a
      // span of 0 allows none.
      EXPECT_NEAR(parameter.getPlainValue(), parameter.getDefaultValue(), 1e-5f * span)
          << name << " " << parameter.getName() << ": a fresh processor holds its default";
    }
  }
}

TEST(ProcessorFactory, StateOverload) {
  auto gain = ProcessorFactory::build(
      "Gain", bytes(R"({"parameters":{"Gain dB":-12},"version":"12.2.2"})"), loader());
  EXPECT_FLOAT_EQ(gain->getParameters()[0].getPlainValue(), -12.0f);
  // A mixer's channel counts come from the state itself. With the input count missing, as in the
  // next check, the state is refused and not filled in with a default.
  auto mixer = ProcessorFactory::build(
      "Mixer", bytes(R"({"num_input_channels":4,"num_output_channels":2})"), loader());
  EXPECT_EQ(mixer->getNumInputChannels(), 4);
  EXPECT_EQ(messageOf([&] {
              ProcessorFactory::build("Mixer", bytes(R"({"num_output_channels":2})"), loader());
            }),
            "ProcessorFactory::build: Invalid state argument detected for processor: \"Mixer\"");
  // Text that is no JSON gives the same message as a missing key, so a caller can't tell the two
  // apart by it.
  EXPECT_EQ(messageOf([&] { ProcessorFactory::build("Gain", bytes("not json"), loader()); }),
            "ProcessorFactory::build: Invalid state argument detected for processor: \"Gain\"");
}

TEST(ProcessorFactory, BuildSettings) {
  // All four texts mean "no changes" and leave the gain at 0 dB. An empty array passes because it
  // still counts as structured, unlike the number 3 below.
  for (const char* settings : {"", "{}", R"({"parameters":null})", R"({"parameters":[]})"}) {
    const auto gain = ProcessorFactory::build("Gain", std::string(settings), loader());
    EXPECT_FLOAT_EQ(gain->getParameters()[0].getPlainValue(), 0.0f) << settings;
  }
  EXPECT_EQ(messageOf([&] {
              ProcessorFactory::build("Gain", std::string(R"({"parameters":3})"), loader());
            }),
            "Invalid processor build settings: 'parameters' field expected to be structured.");
  const auto quiet =
      ProcessorFactory::build("Gain", std::string(R"({"parameters":{"Gain dB":-6}})"), loader());
  EXPECT_NEAR(quiet->getParameters()[0].getPlainValue(), -6.0f, 1e-4f);
  // Empty text is accepted, but a cut-off object is not. The parser's own exception reaches the
  // caller here, where the state overload answers with its own message.
  EXPECT_THROW(ProcessorFactory::build("Gain", std::string("{"), loader()),
               nlohmann::json::parse_error);
  // A value that can't be applied stops the build; the processor isn't handed out with its default
  // instead.
  EXPECT_THROW(ProcessorFactory::build("Gain", std::string(R"({"parameters":{"Gain dB":"loud"}})"),
                                       loader()),
               std::invalid_argument);

  const auto mixer = ProcessorFactory::build(
      "Mixer", std::string(R"({"num_input_channels":"4","num_output_channels":2})"), loader());
  EXPECT_EQ(mixer->getNumInputChannels(), 4);
  EXPECT_EQ(mixer->getNumOutputChannels(), 2);
  // Counts given as text are read leniently: in " +6x" the space and the plus are passed over and
  // reading stops at the x, giving 6. With 3 outputs that is a whole multiple, so the mixer can be
  // built.
  EXPECT_EQ(ProcessorFactory::build("Mixer",
                                    std::string(R"({"num_input_channels":" +6x","num_output_channels":"3"})"),
                                    std::vector<std::string>{})
                ->getNumInputChannels(),
            6);
  // Both counts are integers, so the settings are well formed, and it is the ratio that fails: 3
  // inputs over 2 outputs leave a remainder of 1. The message therefore differs from the one for
  // bad settings below.
  EXPECT_EQ(messageOf([&] {
              ProcessorFactory::build(
                  "Mixer", std::string(R"({"num_input_channels":3,"num_output_channels":2})"),
                  loader());
            }),
            "MixerProcessor can't yet process a number of input channels that is not an integer "
            "multiple of the number of output channels");
  const std::string mixerText =
      "Mixer processor build settings is invalid. It should contain \"num_input_channels\" and "
      "\"num_output_channels\" keys, whose associated values must both be integers.";
  // One message covers every malformed form: text without digits, a missing key, an array as
  // value, a number beyond the 2147483647 of a 32-bit int, and a root that is no object.
  for (const char* bad : {R"({"num_input_channels":"four","num_output_channels":2})",
                          R"({"num_output_channels":2})", R"({"num_input_channels":[4],"num_output_channels":2})",
                          R"({"num_input_channels":"99999999999","num_output_channels":1})", "[]"}) {
    EXPECT_EQ(messageOf([&] { ProcessorFactory::build("Mixer", std::string(bad), loader()); }),
              mixerText)
        << bad;
  }
  // A remainder by zero is undefined in C++, so zero outputs must be turned away before any
  // multiple is worked out. The test holds the exception type and leaves the text open.
  EXPECT_THROW(ProcessorFactory::build(
                   "Mixer", std::string(R"({"num_input_channels":0,"num_output_channels":0})"),
                   loader()),
               std::runtime_error);
}

TEST(ProcessorFactory, NamesThatYieldAnEmptyPointer) {
  for (const char* name : kEmptyPointerNames) {
    SCOPED_TRACE(name);
    // Needing build settings doesn't promise a processor: the same names give nullptr just below,
    // so a caller has to check the pointer as well.
    EXPECT_TRUE(processorNeedsBuildSettings(name));
    EXPECT_EQ(ProcessorFactory::build(name, std::string("{}"), loader()), nullptr);
    EXPECT_EQ(ProcessorFactory::build(name, std::string(""), loader()), nullptr);
    // The settings are checked even for these names, so a malformed "parameters" field throws
    // where "{}" would give nullptr.
    EXPECT_THROW(ProcessorFactory::build(name, std::string(R"({"parameters":1})"), loader()),
                 std::invalid_argument);
    const std::string unregistered =
        std::string("ProcessorFactory::build: no processor exists with name `") + name + "`";
    EXPECT_EQ(messageOf([&] { ProcessorFactory::build(name, loader()); }), unregistered);
    EXPECT_EQ(messageOf([&] { ProcessorFactory::build(name, bytes("{}"), loader()); }),
              unregistered);
  }
  EXPECT_FALSE(processorNeedsBuildSettings("Gain"));
}

TEST(ProcessorFactory, RequiredBuildSettingsKeys) {
  // The second text of each pair is how the message shows the settings: empty text appears as an
  // empty object, and the spaces around the colon are gone because the parsed JSON is written out
  // again.
  for (const auto& [settings, shown] : {std::pair<std::string, std::string>{"", "{}"},
                                        {"{}", "{}"},
                                        {R"({"clip" : {"x":1}})", R"({"clip":{"x":1}})"}}) {
    // "Source" builds by name alone, as the first test shows, but once settings are given, even
    // empty ones, the clip key is required.
    EXPECT_EQ(messageOf([&] { ProcessorFactory::build("Source", settings, loader()); }),
              "ProcessorFactory::build for Source processor: required key `sequenced_clip` not "
              "found in " + shown);
  }
  // A "parameters" field is no substitute for the processor's own required key.
  EXPECT_EQ(messageOf([&] {
              ProcessorFactory::build("ParameterChangeTransform", std::string(R"({"parameters":{}})"),
                                      loader());
            }),
            "ProcessorFactory::build for ParameterChangeTransform processor: required key "
            "`transforms` not found in {\"parameters\":{}}");
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
