/*
 * Tests building and running the decoder from files held in memory, first with a scripted runtime
 * that exposes the calls made to it, then with the real runtime on a network generated for the
 * test. Settings text names two files, the loader serves them, the runtime is initialised from
 * them, and each decode writes two inputs, runs the network once and copies its output. The fake's
 * script is static because the decoder creates the runtime itself, so it has to be set before the
 * build.
 */
#include "music_dsp/instruments/ddsp_ferrolin_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/src/instruments/tests/ddsp_test_network.h"
#include "common_util/testing/allocation_counter.h"
#include "music_dsp/instruments/ddsp_effect_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

using ddsp_test::DDSPTestNetwork;
using ddsp_test::MemoryLoader;

// A runtime whose behaviour the test sets before the decoder builds it:
// what Init answers, which blobs exist, and what Forward answers. Its output
// frame is (pitch + frames run, loudness, frames run, ...), so carried state
// and its reset are visible.
struct FakeRuntime {
  // The defaults describe a network the decoder accepts: Init succeeds, both inputs exist, and
  // there are five outputs of type code 4.
  struct Script {
    int initResult = 0;
    bool hasPitch = true;
    bool hasLoudness = true;
    int outputSize = 5;
    std::int32_t outputType = 4;
    int forwardResult = 0;  // read at every Forward
  };
  // A test has no handle on the runtime inside the decoder and talks to it through these statics.
  // They outlive a test, and the fixture resets only the script; the other two hold whatever the
  // latest Init received.
  static Script script;
  static std::string lastDescription;
  static std::vector<std::uint8_t> lastWeights;

  int Init(const std::string& description, const void* weights, std::int64_t bytes,
           const std::vector<std::string>& names) {
    EXPECT_TRUE(names.empty());
    lastDescription = description;
    // Taken as a copy, so a test can compare the bytes after the build, whatever has become of the
    // caller's buffer.
    const auto* p = static_cast<const std::uint8_t*>(weights);
    lastWeights.assign(p, p + bytes);
    // Copied here, so a later change to the script does not alter the blobs or sizes of a runtime
    // already built. forwardResult is the exception: Forward reads it from the static.
    behaviour = script;
    // A negative size becomes 0 before the cast, which would otherwise wrap it to a huge count.
    output.assign(static_cast<std::size_t>(std::max(behaviour.outputSize, 0)), 0.0f);
    return behaviour.initResult;
  }
  ferrolin::BlobView GetOutput(const std::string& name) {
    const bool present = name == "f0_scaled"   ? behaviour.hasPitch
                         : name == "ld_scaled" ? behaviour.hasLoudness
                                               : false;
    // An empty view, with no data pointer, is how a missing blob shows itself to the build.
    if (!present) return {};
    // The views point at the members themselves: what the decoder writes through them is what
    // Forward reads.
    return view(name == "f0_scaled" ? &pitch : &loudness, 1, 4);
  }
  // output is sized once, in Init, so a view taken from here stays good from frame to frame while
  // its contents change.
  ferrolin::BlobView GetLastOutput() {
    return view(output.data(), behaviour.outputSize, behaviour.outputType);
  }
  int Forward() {
    // Returns before the counter or the output changes, so the previous frame is still there to be
    // copied after a failure.
    if (script.forwardResult != 0) return script.forwardResult;
    ++frames;
    for (std::size_t i = 0; i < output.size(); ++i) {
      // The counter has already moved on, so the first frame counts as 1: inputs 0.25 and 0.5 give
      // 1.25, 0.5, 1, 1, 1.
      output[i] = i == 0   ? pitch + static_cast<float>(frames)
                  : i == 1 ? loudness
                           : static_cast<float>(frames);
    }
    return 0;
  }
  // Clears the counter alone; the inputs and the last output stay as they were.
  static void ResetStates(FakeRuntime* runtime) { runtime->frames = 0; }

  static ferrolin::BlobView view(void* data, int count, std::int32_t type) {
    ferrolin::BlobView v;
    // A blob without elements has no storage either, so the empty-output case also hands over a
    // null pointer.
    v.data = count > 0 ? data : nullptr;
    v.n = v.w = v.h = 1;
    v.c = count;
    v.data_type = type;
    return v;
  }

  Script behaviour;
  float pitch = 0.0f;
  float loudness = 0.0f;
  std::vector<float> output;
  int frames = 0;
};
FakeRuntime::Script FakeRuntime::script;
std::string FakeRuntime::lastDescription;
std::vector<std::uint8_t> FakeRuntime::lastWeights;

const char kSettings[] =
    R"({"implementation":"ferrolin","build_settings":{"model_file_uris":{"layers":"a","weights":"b"}}})";

// Swaps only the runtime type. Parsing the settings, asking the loader and checking the blobs
// still go through the decoder's own builder.
std::unique_ptr<IDDSPDecoder> buildFake(const std::string& text, MemoryLoader& loader) {
  return buildDDSPFerrolinDecoder<FakeRuntime>(text, loader);
}

// A build that succeeds returns a text that matches no expected message, so the caller's
// comparison fails. Exceptions of other types pass through to the test.
std::string buildError(const std::string& text, MemoryLoader& loader) {
  try {
    buildFake(text, loader);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no std::invalid_argument";
}

class DDSPFerrolinDecoderFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script is static and would carry over from the test before, such as a failing
    // forwardResult.
    FakeRuntime::script = {};
    // The names match the uris in kSettings, so that text builds without further setup.
    loader.add("a", std::string("layers text"));
    loader.add("b", std::vector<std::uint8_t>{1, 2, 3});
  }
  MemoryLoader loader;
};

TEST_F(DDSPFerrolinDecoderFake, BuildsFromTheNamedFilesAndStatesItsSettingsInKeyOrder) {
  auto decoder = buildFake(kSettings, loader);
  EXPECT_EQ(loader.requested, (std::vector<std::string>{"b", "a"}));  // weights first
  EXPECT_EQ(FakeRuntime::lastDescription, "layers text");
  EXPECT_EQ(FakeRuntime::lastWeights, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(decoder->getOutputSize(), 5);
  // The same text, members in key order.
  EXPECT_EQ(decoder->getState(),
            R"({"build_settings":{"model_file_uris":{"layers":"a","weights":"b"}},)"
            R"("implementation":"ferrolin"})");

  // Members in any order, other build settings carried along, come back
  // sorted; the text builds an equal decoder.
  const std::string shuffled =
      R"({"build_settings":{"note":[1,2],"model_file_uris":{"weights":"b","layers":"a"}},)"
      R"("implementation":"ferrolin"})";
  const std::string state = buildFake(shuffled, loader)->getState();
  EXPECT_EQ(state,
            R"({"build_settings":{"model_file_uris":{"layers":"a","weights":"b"},"note":[1,2]},)"
            R"("implementation":"ferrolin"})");
  // Sorting what is already sorted changes nothing, so a state can be saved and rebuilt any number
  // of times and stays the same text.
  EXPECT_EQ(buildFake(state, loader)->getState(), state);
}

TEST_F(DDSPFerrolinDecoderFake, DecodeFeedsOneFrameCarriesStateAndResetStartsAfresh) {
  auto decoder = buildFake(kSettings, loader);
  const float inputs[][2] = {{0.25f, 0.5f}, {0.75f, 0.125f}, {0.5f, 0.5f}};
  auto run = [&] {
    std::vector<std::vector<float>> frames;
    for (const auto& in : inputs) {
      // No expected frame holds a -1, so an element left unwritten would show.
      std::vector<float> out(5, -1.0f);
      EXPECT_TRUE(decoder->decode(in[0], in[1], out));
      frames.push_back(out);
    }
    return frames;
  };
  const auto first = run();
  EXPECT_EQ(first[0], (std::vector<float>{1.25f, 0.5f, 1.0f, 1.0f, 1.0f}));
  // The third input pitch, 0.5, plus three frames run.
  EXPECT_EQ(first[2][0], 3.5f);  // state carried over three frames
  decoder->reset();
  // Without the reset the first value would be 0.25 + 4 = 4.25.
  EXPECT_EQ(run(), first);

  // A short destination takes what fits; nothing is written past it.
  std::array<float, 3> shortOut{};
  std::array<float, 4> guard{-7.0f, -7.0f, -7.0f, -7.0f};
  // The span covers two of the four elements; the other two stand behind it to catch a write past
  // its end.
  decoder->decode(0.0f, 0.0f, kivocore::span<float>(guard.data(), 2));
  EXPECT_EQ(guard[2], -7.0f);
  decoder->decode(0.0f, 0.0f, shortOut);
  // Three frames from the second run, one into the guard array, and this one.
  EXPECT_EQ(shortOut[2], 5.0f);  // the fifth frame since the reset
}

TEST_F(DDSPFerrolinDecoderFake, AFailedRunAnswersFalseAndCopiesThePreviousFrame) {
  auto decoder = buildFake(kSettings, loader);
  std::vector<float> previous(5);
  ASSERT_TRUE(decoder->decode(0.5f, 0.25f, previous));
  // Set after the first decode, which had to succeed to leave a frame behind. Forward reads the
  // value at each call, so the built runtime sees the change.
  FakeRuntime::script.forwardResult = 1;  // the network wants more input
  std::vector<float> out(5, 9.0f);
  EXPECT_FALSE(decoder->decode(0.75f, 0.0f, out));
  // out held 9s and the inputs have changed, so equality means that the earlier frame was copied,
  // not that the destination was left alone.
  EXPECT_EQ(out, previous);
  FakeRuntime::script.forwardResult = -1;  // not initialised
  EXPECT_FALSE(decoder->decode(0.75f, 0.0f, out));
}

TEST_F(DDSPFerrolinDecoderFake, RefusalsCarryTheirMessages) {
  const std::string wrapped =
      "DDSPEffectFactory failed to build DDSPFerrolinDecoder from settings: `";
  // Errors about `implementation` or an absent `build_settings` come bare; those found inside the
  // build settings are wrapped in a text that quotes them. A value of the wrong type, such as 3
  // for the implementation, is reported like a missing key, and quoted settings have their keys
  // sorted.
  const struct {
    const char* settings;
    std::string message;
  } cases[] = {
      {R"({"implementation":"onnx","build_settings":{}})",
       "DDSPEffectFactory::buildDDSPDecoder given unrecognised decoder implementation type "
       "`onnx` in build settings: {\"build_settings\":{},\"implementation\":\"onnx\"}"},
      {R"({"build_settings":{}})",
       "DDSPEffectFactory unable to retrieve required JSON key `implementation` from the "
       "following settings: {\"build_settings\":{}}"},
      {R"({"implementation":3})",
       "DDSPEffectFactory unable to retrieve required JSON key `implementation` from the "
       "following settings: {\"implementation\":3}"},
      {R"({"implementation":"ferrolin"})",
       "DDSPEffectFactory unable to retrieve required JSON key `build_settings` from the "
       "following settings: {\"implementation\":\"ferrolin\"}"},
      {R"({"implementation":"ferrolin","build_settings":{"x":1}})",
       wrapped + "{\"x\":1}`. Error: DDSPEffectFactory unable to retrieve required JSON key "
                 "`model_file_uris` from the following settings: {\"x\":1}"},
      {R"({"implementation":"ferrolin","build_settings":{"model_file_uris":{"layers":"a"}}})",
       wrapped + "{\"model_file_uris\":{\"layers\":\"a\"}}`. Error: DDSPEffectFactory unable to "
                 "retrieve required JSON key `weights` from the following settings: "
                 "{\"layers\":\"a\"}"},
      {R"({"implementation":"ferrolin","build_settings":{"model_file_uris":{"layers":"a","weights":"nowhere"}}})",
       wrapped + "{\"model_file_uris\":{\"layers\":\"a\",\"weights\":\"nowhere\"}}`. Error: no "
                 "resource at nowhere"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildError(c.settings, loader), c.message) << c.settings;
  }
  // The weights could not be found, so the layers were never asked for.
  EXPECT_EQ(loader.requested.back(), "nowhere");
  // Text that is not JSON is not turned into std::invalid_argument: the parser's own exception
  // reaches the caller.
  EXPECT_THROW(buildFake("{\"implementation\":\"ferrolin\" // no comments\n}", loader),
               nlohmann::json::parse_error);
}

TEST_F(DDSPFerrolinDecoderFake, ANetworkThatCannotRunIsRefusedAtBuild) {
  // Without these checks the decoder would write through a null view or read
  // a converted integer blob as floats.
  const struct {
    // The braces fill Script in member order: Init's answer, pitch present, loudness present,
    // output size, type code, Forward's answer. Each case spoils exactly one of them.
    const char* what;
    FakeRuntime::Script script;
    const char* error;
  } cases[] = {
      {"Init fails", {-1, true, true, 5, 4, 0}, "the network could not be built from `a` and `b`"},
      {"no f0_scaled",
       {0, false, true, 5, 4, 0},
       "the network has no float input blob `f0_scaled` with elements"},
      {"no ld_scaled",
       {0, true, false, 5, 4, 0},
       "the network has no float input blob `ld_scaled` with elements"},
      {"empty output", {0, true, true, 0, 4, 0}, "the network has no float output with elements"},
      {"8-bit output", {0, true, true, 5, 1, 0}, "the network has no float output with elements"},
  };
  for (const auto& c : cases) {
    // Has to come before the build, since Init takes its copy of the script there.
    FakeRuntime::script = c.script;
    EXPECT_EQ(buildError(kSettings, loader),
              "DDSPEffectFactory failed to build DDSPFerrolinDecoder from settings: "
              "`{\"model_file_uris\":{\"layers\":\"a\",\"weights\":\"b\"}}`. Error: " +
                  std::string(c.error))
        << c.what;
  }
}

// The real runtime on a network made here: 2 inputs, a recurrent layer, 64
// harmonics and 65 noise magnitudes out, against the naive loop, frame after
// frame and again after a reset.
TEST(DDSPFerrolinDecoder, TestNetworkGivesTheNaiveLoopsFrames) {
  const DDSPTestNetwork net = DDSPTestNetwork::make(64, 65);
  MemoryLoader loader;
  const std::string settings = ddsp_test::serveNetwork(net, loader);
  auto decoder = DDSPEffectFactory::buildDDSPDecoder(settings, loader);
  // One amplitude, 64 harmonics and 65 noise magnitudes: 1 + 64 + 65 = 130.
  ASSERT_EQ(decoder->getOutputSize(), 130);
  const std::array<float, 2> inputs[] = {{0.5f, 0.75f}, {0.0f, 0.0f}, {1.0f, 0.3f}, {0.2f, 0.9f}};
  std::vector<float> out(130);
  for (int pass = 0; pass < 2; ++pass) {
    // The naive loop carries its recurrent state here from input to input. It starts fresh in each
    // pass, to match a new decoder in the first and a reset one in the second.
    std::vector<double> state = net.freshState();
    for (const auto& in : inputs) {
      ASSERT_TRUE(decoder->decode(in[0], in[1], out));
      const std::vector<double> want = net.reference(in[0], in[1], state);
      double peak = 0.0;
      for (double v : want) peak = std::max(peak, std::fabs(v));
      for (std::size_t i = 0; i < want.size(); ++i) {
        // The tolerance grows with the largest value of the frame once that exceeds 1: a peak of
        // 20 allows 2e-4, a peak of 0.3 still allows 1e-5.
        ASSERT_LE(std::fabs(out[i] - want[i]), 1e-5 * std::max(1.0, peak))
            << "pass " << pass << " input " << in[0] << "," << in[1] << " value " << i;
      }
    }
    // The same inputs from a fresh state give the same frames again.
    decoder->reset();
  }
  EXPECT_EQ(decoder->getState(),
            R"({"build_settings":{"model_file_uris":{"layers":"layers.txt","weights":)"
            R"("weights.bin"}},"implementation":"ferrolin"})");

  // After the first frame a decode allocates nothing.
  kivo_test::AllocationCounter counter;
  for (int i = 0; i < 8; ++i) decoder->decode(0.1f * static_cast<float>(i), 0.5f, out);
  EXPECT_EQ(counter.stop(), 0u);
}

TEST(DDSPFerrolinDecoder, RealRuntimeRefusesADescriptionItCannotBuild) {
  const DDSPTestNetwork net = DDSPTestNetwork::make(4, 3);
  MemoryLoader loader;
  const std::string settings = ddsp_test::serveNetwork(net, loader);
  // Too few weights for the layers.
  loader.add("weights.bin", std::vector<std::uint8_t>(net.weights.begin(), net.weights.end() - 8));
  EXPECT_THROW(DDSPEffectFactory::buildDDSPDecoder(settings, loader), std::invalid_argument);
  // Inputs under other names: the views the decoder writes through are missing.
  std::string renamed = net.description;
  // find returns the first match, so the second round reaches the second occurrence. Both names
  // have nine characters, which keeps the length of the text.
  for (int i = 0; i < 2; ++i) renamed.replace(renamed.find("f0_scaled"), 9, "pitch_in_");
  // The full weights go back in, so that the renamed input is the only thing left to refuse.
  loader.add("weights.bin", net.weights);
  loader.add("layers.txt", renamed);
  try {
    DDSPEffectFactory::buildDDSPDecoder(settings, loader);
    FAIL() << "built";
  } catch (const std::invalid_argument& e) {
    const std::string message = e.what();
    // Only this part is looked for, because the wrapped message also quotes the settings.
    EXPECT_NE(message.find("Error: the network has no float input blob `f0_scaled`"),
              std::string::npos)
        << message;
  }
}

}  // namespace
}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
