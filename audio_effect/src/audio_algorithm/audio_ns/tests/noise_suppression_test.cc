/*
 * Exercises the complete effect as a host meets it: built by name through the factory, configured
 * by named parameters and fed buses of varying block lengths. Output is written back into the
 * host's own buffers, and process returns the sample count or -1 on refusal. Blocks that are not
 * whole 10 ms frames pass through buffering that adds latency, so several tests check timing as
 * well as content. Refusals are checked through both the return value and the captured log.
 */
#include "audio_effect/src/audio_algorithm/audio_ns/noise_suppression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_effect_runner.h"
#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_test_signals.h"
#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

TEST(NoiseSuppressionEffect, FactoryBuildsItByName) {
  struct Case {
    int rate;
    int channels;
    int64_t frame;
  };
  for (const Case& c : {Case{48000, 2, 480}, Case{44100, 1, 441}, Case{16000, 1, 160},
                        Case{8000, 2, 80}}) {
    std::unique_ptr<Effect> e = EffectFactory::instance().create("noise_suppression", c.rate, c.channels);
    ASSERT_NE(e, nullptr) << c.rate;
    EXPECT_STREQ(e->getName(), "noise_suppression");
    // The block size counts samples per channel: 8000 Hz stereo gives 80, not 160.
    EXPECT_EQ(e->getBlockSize(), c.frame);
    EXPECT_FLOAT_EQ(e->getParameter("quantile").getValue(), 0.2f);
    EXPECT_FLOAT_EQ(e->getParameter("noise_suppress").getValue(), -70.0f);
    EXPECT_FLOAT_EQ(e->getParameter("sparseness_measure").getValue(), 1.1f);
  }
}

TEST(NoiseSuppressionEffect, FactoryRefusesFormatsItCannotServe) {
  kivotest::PrintLogCapture log;
  struct Case {
    int rate;
    int channels;
  };
  // One case for each limit: too many channels, a rate whose 10 ms frame rounds down to zero
  // samples, a zero rate and zero channels.
  for (const Case& c : {Case{48000, 3}, Case{50, 1}, Case{0, 1}, Case{16000, 0}}) {
    EXPECT_EQ(EffectFactory::instance().create("noise_suppression", c.rate, c.channels), nullptr)
        << c.rate << " Hz, " << c.channels << " channels";
  }
  EXPECT_GE(log.Lines().size(), 4u);
}

TEST(NoiseSuppressionEffect, SilenceInSilenceOut) {
  for (int rate : {8000, 16000, 22050, 44100, 48000}) {
    NoiseSuppression e(rate, 2);
    const std::vector<std::vector<float>> zeros(2, std::vector<float>(rate, 0.0f));
    const auto out = ns_test::RunEffect(e, zeros, {rate / 100, 77, 1024});
    // Without this check an effect that handed back nothing would pass, since the loops below
    // would have no samples to look at.
    ASSERT_GT(out[0].size(), static_cast<size_t>(rate / 2));
    for (const auto& channel : out) {
      for (float v : channel) ASSERT_EQ(v, 0.0f) << rate;
    }
  }
}

TEST(NoiseSuppressionEffect, LagsBy96SamplesAt16kHzWhateverTheBlocks) {
  std::vector<float> x = ns_test::MakeVoicedSpeech(16000, 3.0, 0.2, 9).samples;
  ns_test::ScaleToRms(x, 0.1);
  const auto noise = ns_test::WhiteNoise(x.size(), 10, 0.003f);
  for (size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
  for (const std::vector<int>& blocks : {std::vector<int>{160}, {100}, {1, 333, 4096, 57}}) {
    NoiseSuppression e(16000, 1);
    // The run has to come before getLatency is read, because the latency depends on the block
    // lengths the effect is given.
    const std::vector<float> y = ns_test::RunEffect(e, x, blocks);
    // Blocks that are not whole frames add the adapter's latency.
    EXPECT_EQ(e.getLatency(), blocks[0] == 160 ? 0 : 159);
    // The 96 samples are the overlap of a 256-sample analysis window over 160-sample frames. With
    // uneven blocks the two delays add up to 96 + 159 = 255.
    EXPECT_EQ(ns_test::BestLag(x, y, 300), 96 + e.getLatency()) << "first block " << blocks[0];
  }
}

TEST(NoiseSuppressionEffect, ShortBlocksComeBackAsSilenceUntilTheFirstFrame) {
  NoiseSuppression e(48000, 1);
  std::vector<float> block(100);
  float* pointers[] = {block.data()};
  for (int i = 0; i < 5; ++i) {
    // The block is refilled on each turn because process overwrites it with output.
    std::fill(block.begin(), block.end(), 0.25f);
    std::vector<Bus> buses;
    buses.emplace_back("master", pointers, 1, 100);
    // The full count is returned even while no frame is complete. The 480-sample frame fills
    // during call 4, when 500 samples have arrived; that call still starts with 79 zeros, since
    // 400 + 79 = 479.
    EXPECT_EQ(e.process(buses), 100) << "call " << i;
    // 479 samples of latency, then the processed first frame.
    for (int k = 0; k < 100 && 100 * i + k < 479; ++k) ASSERT_EQ(block[k], 0.0f) << i << " " << k;
    for (float v : block) ASSERT_NE(v, 0.25f) << "the dry input never comes back";
  }
  EXPECT_EQ(e.getLatency(), 479);
}

TEST(NoiseSuppressionEffect, RefusesBusesItCannotServe) {
  kivotest::PrintLogCapture log;
  NoiseSuppression mono(16000, 1);
  std::vector<Bus> none;
  EXPECT_EQ(mono.process(none), -1);
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_EQ(log.Lines().back().level, 6);
  EXPECT_EQ(log.Lines().back().text, "Noise suppression process error!");

  // Two channels on a mono effect: refused untouched, and nothing of it is
  // buffered for later.
  std::vector<float> a(160, 0.5f), b(160, -0.5f);
  float* stereo[] = {a.data(), b.data()};
  std::vector<Bus> buses;
  buses.emplace_back("master", stereo, 2, 160);
  EXPECT_EQ(mono.process(buses), -1);
  for (float v : a) ASSERT_EQ(v, 0.5f);
  for (float v : b) ASSERT_EQ(v, -0.5f);
  std::vector<float> silence(160, 0.0f);
  float* one[] = {silence.data()};
  std::vector<Bus> monoBus;
  monoBus.emplace_back("master", one, 1, 160);
  EXPECT_EQ(mono.process(monoBus), 160);
  // The same effect is reused on purpose: had any of the refused 0.5 samples been buffered, they
  // would surface in this silent block.
  for (float v : silence) ASSERT_EQ(v, 0.0f);

  // Three channels exceed what the adapter carries, even when the effect was
  // made for them.
  NoiseSuppression wide(16000, 3);
  std::vector<float> c(160, 0.1f);
  float* three[] = {a.data(), b.data(), c.data()};
  std::vector<Bus> threeBus;
  threeBus.emplace_back("master", three, 3, 160);
  // The constructor accepts three channels, so for an effect made without the factory the refusal
  // comes only from process.
  EXPECT_EQ(wide.process(threeBus), -1);
}

TEST(NoiseSuppressionEffect, ChannelsAreSuppressedIndependently) {
  NoiseSuppression e(32000, 2);
  const std::vector<float> noise = ns_test::WhiteNoise(32000 * 5, 3, 0.05f);
  const auto out = ns_test::RunEffect(e, {noise, std::vector<float>(noise.size(), 0.0f)}, {512});
  // The first three seconds are skipped while the noise estimate settles.
  const size_t from = 32000 * 3;
  EXPECT_GT(ns_test::Db(ns_test::Energy(noise, from, out[0].size()) /
                        ns_test::Energy(out[0], from, out[0].size())),
            10.0);
  // Exact zeros are required: any state or gain shared with the noisy channel must not leak sound
  // into the silent one.
  for (float v : out[1]) ASSERT_EQ(v, 0.0f);
}

// Steady white noise through an effect whose parameters were set as given.
std::vector<float> NoiseThrough(const std::vector<std::pair<const char*, float>>& settings) {
  // Each call builds a new effect and feeds it the same noise, so two results can be compared
  // sample for sample and differ only through the settings.
  NoiseSuppression e(16000, 1);
  for (const auto& s : settings) e.setParameter(s.first, s.second);
  return ns_test::RunEffect(e, ns_test::WhiteNoise(16000 * 4, 6, 0.05f), {160});
}

TEST(NoiseSuppressionEffect, TheFloorIsUsedAsWholeDecibels) {
  // The fraction is cut off towards zero, so -30.7 acts as -30.
  EXPECT_EQ(NoiseThrough({{"noise_suppress", -30.7f}}), NoiseThrough({{"noise_suppress", -30.0f}}));
  // This case tells cutting off from rounding down, which would turn -0.5 into -1.
  EXPECT_EQ(NoiseThrough({{"noise_suppress", -0.5f}}), NoiseThrough({{"noise_suppress", 0.0f}}));
  // The equalities above would also hold if the parameter were ignored; a difference from the
  // default of -70 rules that out.
  EXPECT_NE(NoiseThrough({{"noise_suppress", -30.0f}}), NoiseThrough({}));
}

TEST(NoiseSuppressionEffect, SparsenessAndUnknownNamesLeaveTheOutputAlone) {
  const std::vector<float> reference = NoiseThrough({});
  EXPECT_EQ(NoiseThrough({{"sparseness_measure", 0.75f}}), reference);
  kivotest::PrintLogCapture log;
  EXPECT_EQ(NoiseThrough({{"no_such_parameter", 3.0f}}), reference);
  ASSERT_FALSE(log.Lines().empty());
  // An unknown name is logged at level 5, while a known name with an unusable value is logged at
  // level 6.
  EXPECT_EQ(log.Lines().back().level, 5);
}

TEST(NoiseSuppressionEffect, ANewQuantileChangesTheNoiseTracking) {
  EXPECT_NE(NoiseThrough({{"quantile", 0.25f}}), NoiseThrough({}));
}

TEST(NoiseSuppressionEffect, RefusesValuesThatAreNotNumbers) {
  kivotest::PrintLogCapture log;
  NoiseSuppression e(16000, 1);
  for (const char* name : {"quantile", "noise_suppress", "sparseness_measure"}) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
      // Clearing before each attempt lets the size check below count the lines of this one
      // refusal.
      log.Clear();
      e.setParameter(name, bad);
      EXPECT_TRUE(std::isfinite(e.getParameter(name).getValue())) << name;
      ASSERT_EQ(log.Lines().size(), 1u) << name;
      EXPECT_EQ(log.Lines()[0].level, 6);
    }
  }
  // The refused value must leave the default in force. Had NaN reached the samples, the comparison
  // would fail, since NaN is unequal even to itself.
  EXPECT_EQ(NoiseThrough({{"quantile", std::numeric_limits<float>::quiet_NaN()}}), NoiseThrough({}));
}

}  // namespace
}  // namespace ostrel
