/*
 * Builds effects from settings text and a resource loader, then checks refusals, the concrete type
 * chosen, the state text and the sound. Served supplies a test network through an in-memory
 * loader, along with the decoder settings that are joined to a configuration. Built effects are
 * driven in the order prepare, reset, process, with blocks no longer than the prepared size. The
 * speech test rebuilds an effect from its own state and compares the two renders.
 */
#include "music_dsp/instruments/ddsp_effect_factory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/src/instruments/tests/ddsp_test_network.h"
#include "audio_effect/music-dsp/src/processors/tests/audio_tool_files.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/instruments/ddsp_effect.h"
#include "music_dsp/instruments/downsampled_ddsp_effect.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

using ddsp_test::DDSPTestNetwork;
using ddsp_test::MemoryLoader;

// Only std::invalid_argument becomes text; a JSON library error passes through to the caller. The
// loader comes by value, so moving it on leaves the caller's shared pointer usable for the next
// build.
std::string messageOf(const std::string& settings, std::shared_ptr<File::IResourceLoader> loader) {
  try {
    DDSPEffectFactory::build(settings, std::move(loader));
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(no invalid_argument)";
}

std::string missingKey(const std::string& key, const std::string& searched) {
  return "DDSPEffectFactory unable to retrieve required JSON key `" + key +
         "` from the following settings: " + searched;
}

// The decoder text is filled in the body because serveNetwork needs both the network and the
// loader to exist. Each test makes its own Served, so nothing in it carries over between tests.
struct Served {
  Served() : net(DDSPTestNetwork::make(60, 65)), loader(std::make_shared<MemoryLoader>()) {
    decoder = ddsp_test::serveNetwork(net, *loader);
  }
  DDSPTestNetwork net;
  std::shared_ptr<MemoryLoader> loader;
  std::string decoder;
};

TEST(DDSPEffectFactory, MissingKeysAreReportedInOrderWithTheObjectSearched) {
  Served served;
  const std::string config = writeDDSPEffectConfig(ddsp_test::effectConfig());
  // Both keys are missing here and the configuration is the one reported, so it is looked up
  // before the decoder.
  EXPECT_EQ(messageOf("{}", served.loader), missingKey("ddsp_effect_config", "{}"));
  EXPECT_EQ(messageOf(R"({"ddsp_decoder":{}})", served.loader),
            missingKey("ddsp_effect_config", R"({"ddsp_decoder":{}})"));
  EXPECT_EQ(messageOf(R"({"ddsp_effect_config":{}})", served.loader),
            missingKey("ddsp_decoder", R"({"ddsp_effect_config":{}})"));
  // The configuration's own keys are reported against the configuration.
  EXPECT_EQ(messageOf(R"({"ddsp_decoder":{},"ddsp_effect_config":{"model_num_harmonics":4}})",
                      served.loader),
            missingKey("model_input_amp_compensation_db", R"({"model_num_harmonics":4})"));
  const std::string noRate = R"({"ddsp_decoder":)" + served.decoder + R"(,"ddsp_effect_config":)" +
                             config + R"(,"use_resampled_ddsp_effect":true})";
  // The text is parsed and dumped again because the message quotes the library's own form, with
  // sorted keys, rather than the text as given.
  EXPECT_EQ(messageOf(noRate, served.loader),
            missingKey("resampled_internal_sample_rate", nlohmann::json::parse(noRate).dump()));
}

TEST(DDSPEffectFactory, RefusesWhatCouldNeverRun) {
  Served served;
  const auto settingsWith = [&](DDSPEffectConfig c) {
    return ddsp_test::effectSettings(c, served.decoder);
  };
  DDSPEffectConfig longHop = ddsp_test::effectConfig();
  longHop.pitch_detector_hop_size = 2048;
  EXPECT_NE(messageOf(settingsWith(longHop), served.loader).find("pitch_detector_hop_size"),
            std::string::npos);
  // The network has 1 + 60 + 65 outputs.
  EXPECT_NE(messageOf(settingsWith(ddsp_test::effectConfig(61, 65)), served.loader)
                .find("The decoder reports output layer size 126"),
            std::string::npos);
  DDSPEffectConfig noFrames = ddsp_test::effectConfig();
  noFrames.model_training_frames_per_second = -250.0f;
  EXPECT_NE(messageOf(settingsWith(noFrames), served.loader), "(no invalid_argument)");
  std::string negativeRate = settingsWith(ddsp_test::effectConfig());
  // Inserting at size() - 1 puts the new members just before the closing brace, which must be the
  // last character of the settings text.
  negativeRate.insert(negativeRate.size() - 1,
                      R"(,"use_resampled_ddsp_effect":true,"resampled_internal_sample_rate":-1)");
  EXPECT_NE(messageOf(negativeRate, served.loader).find("internal sample rate"), std::string::npos);
  EXPECT_NE(messageOf(settingsWith(ddsp_test::effectConfig()), nullptr), "(no invalid_argument)");

  // The JSON library's own errors pass unchanged.
  EXPECT_THROW(DDSPEffectFactory::build("{", served.loader), nlohmann::json::parse_error);
  std::string notBoolean = settingsWith(ddsp_test::effectConfig());
  notBoolean.insert(notBoolean.size() - 1, R"(,"use_resampled_ddsp_effect":"yes")");
  EXPECT_THROW(DDSPEffectFactory::build(notBoolean, served.loader), nlohmann::json::type_error);
}

TEST(DDSPEffectFactory, BuildsThePlainOrTheDownsampledEffect) {
  Served served;
  const std::string plainText =
      ddsp_test::effectSettings(ddsp_test::effectConfig(), served.decoder);
  auto plain = DDSPEffectFactory::build(plainText, served.loader);
  EXPECT_NE(dynamic_cast<DDSPEffect*>(plain.get()), nullptr);
  // Both sides are parsed first, so key order and spacing do not count.
  EXPECT_EQ(nlohmann::json::parse(plain->getState()), nlohmann::json::parse(plainText));

  // false, with no rate, is the plain effect too.
  std::string unused = plainText;
  unused.insert(unused.size() - 1, R"(,"use_resampled_ddsp_effect":false)");
  EXPECT_NE(dynamic_cast<DDSPEffect*>(DDSPEffectFactory::build(unused, served.loader).get()),
            nullptr);

  auto resampled = DDSPEffectFactory::build(
      ddsp_test::effectSettings(ddsp_test::effectConfig(), served.decoder, 16000.0), served.loader);
  EXPECT_NE(dynamic_cast<DownsampledDDSPEffect*>(resampled.get()), nullptr);
  const auto state = nlohmann::json::parse(resampled->getState());
  EXPECT_EQ(state.at("resampled_internal_sample_rate"), 16000.0);
  EXPECT_EQ(state.at("ddsp_decoder"), nlohmann::json::parse(served.decoder));
}

TEST(DDSPEffectFactory, TheBuiltEffectAllocatesNothingAfterItsFirstBlockAndSurvivesBadSamples) {
  Served served;
  for (const double internal : {0.0, 16000.0}) {
    auto effect = DDSPEffectFactory::build(
        ddsp_test::effectSettings(ddsp_test::effectConfig(), served.decoder, internal),
        served.loader);
    effect->prepare(48000.0, 512);
    effect->reset();
    std::vector<float> in(512), out(512);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * std::sin(0.03f * i);
    // This block comes before the counter starts, so memory taken on first use is not counted.
    effect->process(in.data(), 512, out.data());
    // Now and then a block with samples that are not finite or far too loud.
    std::vector<float> bad = in;
    bad[3] = std::nanf("");
    bad[100] = std::numeric_limits<float>::infinity();
    bad[200] = -1e30f;
    // The finding is kept in a flag and checked after the counter stops, so no assertion runs
    // inside the counted stretch.
    bool finite = true;
    kivo_test::AllocationCounter counter;
    for (int b = 0; b < 200; ++b) {
      // Lengths run from 1 to 512 and so stay within the prepared size: b = 0 gives 1, b = 1 gives
      // 98, b = 6 gives 1 + 582 % 512 = 71.
      const int n = 1 + (b * 97) % 512;
      effect->setTranspose(static_cast<float>(b % 5));
      effect->setHarmonicMixLevel(0.5f);
      // Blocks 7, 57, 107 and 157 carry the bad samples. Block 7 has 168 samples, so it reaches
      // the NaN and the infinity but not index 200; block 57 has 410 and takes in all three. The
      // good blocks that follow are checked too, so a bad value that lingered in the effect's
      // state would show.
      effect->process(b % 50 == 7 ? bad.data() : in.data(), n, out.data());
      for (int i = 0; i < n; ++i)
        finite = finite && std::isfinite(out[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(counter.stop(), 0u) << internal;
    EXPECT_TRUE(finite) << internal;
  }
}

// Speech as a 44.1 kHz float mono WAV file made at test time; empty with
// the reason in *why when a tool is missing.
std::vector<float> speech44k(std::string* why) {
  if (!kivo_test::EspeakAvailable()) {
    *why = "espeak-ng is not installed";
    return {};
  }
  if (!Testing::toolAvailable("sox")) {
    *why = "sox is not installed";
    return {};
  }
  const auto spoken = kivo_test::Speak("The quick brown fox sings a little tune.", "speech.wav");
  const std::string wav = kivo_test::ScratchFile("speech44k_f32_mono.wav");
  if (!spoken.readable ||
      !Testing::runQuietly("sox '" + spoken.path + "' -r 44100 -e floating-point -b 32 -c 1 '" +
                           wav + "'")) {
    *why = "speech could not be made";
    return {};
  }
  const auto channels = Testing::readWavChannels(wav);
  return channels.empty() ? std::vector<float>{} : channels[0];
}

// Renders x in uneven blocks on a thread of its own, so the noise source
// starts from the same point for every effect rendered this way.
std::vector<float> renderOnFreshThread(IDDSPEffect& effect, const std::vector<float>& x) {
  std::vector<float> y(x.size());
  // The thread is joined before the function returns, so the references it captures stay valid.
  std::thread([&] {
    effect.prepare(44100.0, 1024);
    effect.reset();
    for (std::size_t at = 0, b = 0; at < x.size(); ++b) {
      // Lengths go 1, 390, 779, 144 and so on, at most 1024 as prepared, and the last is cut to
      // what remains. A length is at least 1, so the loop moves on each time.
      const int n = static_cast<int>(std::min<std::size_t>(1 + (b * 389) % 1024, x.size() - at));
      effect.process(x.data() + at, n, y.data() + at);
      at += static_cast<std::size_t>(n);
    }
  }).join();
  return y;
}

TEST(DDSPEffectFactory, StateRebuildsAnEffectWithTheSameOutputOnSpeech) {
  std::string why;
  const std::vector<float> speech = speech44k(&why);
  if (speech.empty()) GTEST_SKIP() << why;
  Served served;
  for (const double internal : {0.0, 16000.0}) {
    auto first = DDSPEffectFactory::build(
        ddsp_test::effectSettings(ddsp_test::effectConfig(), served.decoder, internal),
        served.loader);
    first->setTranspose(-5.0f);
    const std::string state = first->getState();
    auto second = DDSPEffectFactory::build(state, served.loader);
    EXPECT_EQ(second->getState(), state);
    // The state carries the settings but no transposition, so it is set again here; otherwise the
    // two renders would differ in pitch.
    second->setTranspose(-5.0f);

    const std::vector<float> a = renderOnFreshThread(*first, speech);
    const std::vector<float> b = renderOnFreshThread(*second, speech);
    // Equality is exact, sample for sample, which relies on both renders using the same block
    // lengths and each starting on its own thread.
    EXPECT_EQ(a, b) << internal;
    // Sound, and of a sane level, once the voice has been heard.
    double energy = 0.0;
    for (float v : a) {
      ASSERT_TRUE(std::isfinite(v));
      energy += static_cast<double>(v) * v;
    }
    // The added 1e-30 keeps the logarithm finite: pure silence reads as -300 dB and fails the
    // lower bound instead of giving minus infinity.
    const double rmsDb = 10.0 * std::log10(energy / static_cast<double>(a.size()) + 1e-30);
    EXPECT_GT(rmsDb, -60.0) << internal;
    EXPECT_LT(rmsDb, 6.0) << internal;
    DDSPDisplayData shown;
    second->getDisplayData(shown);
    EXPECT_EQ(shown.transposeSemitones, -5.0f);
  }
}

}  // namespace
}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
