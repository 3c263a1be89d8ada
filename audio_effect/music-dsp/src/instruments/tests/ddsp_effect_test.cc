#include "music_dsp/instruments/ddsp_effect.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/src/instruments/tests/ddsp_test_network.h"
#include "common_util/testing/allocation_counter.h"
#include "music_dsp/instruments/downsampled_ddsp_effect.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Features that depend on the absolute sample position only: voiced, the
// pitch is the position / 1000 and the level 0.5.
struct PositionFeatures : IDDSPFeaturesDetector {
  void prepare(double, int) override {}
  void reset() override { position = 0; }
  void process(DDSPFeaturesProcessData& data) override {
    for (std::size_t i = 0; i < data.input.size(); ++i, ++position) {
      data.voicing[i] = voicing;
      data.pitch[i] = static_cast<float>(position) / 1000.0f;
      data.level[i] = level;
    }
  }
  int getLatencySamples() override { return 7; }
  long position = 0;
  float voicing = 1.0f;
  float level = 0.5f;
};

// Every output value is the pitch it was given; records each frame's inputs.
struct EchoModel : IDDSPModelProcessor {
  void prepare(double) override {}
  void reset() override {}
  void process(bool voiced, float pitch, float levelDb, DDSPSynthParams& out) override {
    frames.push_back({{voiced ? 1.0f : 0.0f, pitch, levelDb}});
    out.f0Hz = pitch;
    out.amplitude = pitch;
    for (float& v : out.harmonicDistribution) v = pitch;
    for (float& v : out.noiseMagnitudes) v = pitch;
  }
  std::string getDecoderState() override { return R"({"implementation":"echo"})"; }
  std::vector<std::array<float, 3>> frames;  // voiced, pitch, level
};

// Fills a frame with its f0 plus the sample's index in the frame / 1e4.
struct RampSynthesis : IDDSPSynthesisProcessor {
  void prepare(double, int frameLength_) override { frameLength = frameLength_; }
  void reset() override {}
  int getLatencySamples() override { return 11; }
  void setHarmonicMixLevel(float g) override { harmonic = g; }
  void setNoiseMixLevel(float g) override { noise = g; }
  int process(bool, float f0, const DDSPSynthParams&, kivocore::span<float> out) override {
    for (int i = 0; i < frameLength; ++i) out[static_cast<std::size_t>(i)] = f0 + i / 1e4f;
    return frameLength;
  }
  int frameLength = 0;
  float harmonic = -1.0f, noise = -1.0f;
};

struct Rig {
  Rig() {
    auto f = std::make_unique<PositionFeatures>();
    auto m = std::make_unique<EchoModel>();
    auto s = std::make_unique<RampSynthesis>();
    features = f.get();
    model = m.get();
    synthesis = s.get();
    effect = std::make_unique<DDSPEffect>(std::move(f), std::move(m), std::move(s),
                                          ddsp_test::effectConfig(3, 5));
  }
  std::vector<float> run(int total, int block) {
    std::vector<float> in(static_cast<std::size_t>(total), 0.1f), out(in.size(), -9.0f);
    for (int at = 0; at < total; at += block) {
      effect->process(in.data() + at, std::min(block, total - at), out.data() + at);
    }
    return out;
  }
  PositionFeatures* features;
  EchoModel* model;
  RampSynthesis* synthesis;
  std::unique_ptr<DDSPEffect> effect;
};

TEST(DDSPEffect, FrameStartsDoNotDependOnTheHostsBlocks) {
  std::vector<std::vector<float>> outputs;
  for (const int block : {64, 480, 1031}) {
    Rig rig;
    rig.effect->prepare(48000.0, 1031);
    rig.effect->reset();
    EXPECT_EQ(rig.effect->getFrameLength(), 192);
    outputs.push_back(rig.run(48000, block));
    // Frames at 0, 192, 384, ...: the pitch names the position.
    ASSERT_EQ(rig.model->frames.size(), 250u) << block;
    for (std::size_t k = 0; k < rig.model->frames.size(); ++k) {
      ASSERT_FLOAT_EQ(rig.model->frames[k][1], static_cast<float>(192 * k) / 1000.0f) << block;
    }
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], outputs[2]);
  EXPECT_FLOAT_EQ(outputs[0][192 * 3 + 5], 0.576f + 5 / 1e4f);
}

TEST(DDSPEffect, FrameStepTakesLevelsInDecibelsDriveAndTransposition) {
  Rig rig;
  rig.effect->prepare(48000.0, 512);
  rig.effect->reset();
  DDSPDisplayData shown;
  rig.effect->getDisplayData(shown);
  EXPECT_EQ(shown.inputLevelDb, -80.0f);
  EXPECT_EQ(shown.modelLevelDb, -80.0f);
  EXPECT_FALSE(shown.isVoiced);
  EXPECT_EQ(shown.harmonicDistribution, std::vector<float>(3, 0.0f));
  EXPECT_EQ(shown.noiseMagnitudes, std::vector<float>(5, 0.0f));

  rig.effect->setDrive(-20.0f);
  rig.effect->setTranspose(12.0f);
  rig.effect->setTranspose(std::nanf(""));  // ignored
  rig.effect->setHarmonicMixLevel(0.25f);
  rig.effect->setNoiseMixLevel(0.5f);
  EXPECT_EQ(rig.synthesis->harmonic, 0.25f);
  EXPECT_EQ(rig.synthesis->noise, 0.5f);
  rig.run(192, 192);
  const float inputDb = 20.0f * std::log10(0.5f);
  ASSERT_EQ(rig.model->frames.size(), 1u);
  EXPECT_EQ(rig.model->frames[0][0], 1.0f);
  EXPECT_FLOAT_EQ(rig.model->frames[0][1], 12.0f);
  EXPECT_FLOAT_EQ(rig.model->frames[0][2], inputDb - 20.0f + 6.0f);  // compensation 6 dB
  rig.effect->getDisplayData(shown);
  EXPECT_FLOAT_EQ(shown.inputLevelDb, inputDb);
  EXPECT_EQ(shown.driveDb, -20.0f);
  EXPECT_FLOAT_EQ(shown.modelLevelDb, inputDb - 14.0f);
  EXPECT_TRUE(shown.isVoiced);
  EXPECT_EQ(shown.inputPitch, 0.0f);
  EXPECT_EQ(shown.transposeSemitones, 12.0f);
  EXPECT_EQ(shown.modelPitch, 12.0f);
  EXPECT_EQ(shown.harmonicDistribution, std::vector<float>(3, 12.0f));

  // Voicing of exactly 0.5 is unvoiced; a level of exactly 0 is about -758.6 dB.
  rig.features->voicing = 0.5f;
  rig.features->level = 0.0f;
  rig.run(192, 100);
  ASSERT_EQ(rig.model->frames.size(), 2u);
  EXPECT_EQ(rig.model->frames[1][0], 0.0f);
  rig.effect->getDisplayData(shown);
  EXPECT_NEAR(shown.inputLevelDb, -758.6f, 0.1f);
  EXPECT_FALSE(shown.isVoiced);
}

TEST(DDSPEffect, LatencyStateAndRefusedRates) {
  Rig rig;
  EXPECT_EQ(rig.effect->getLatencySamples(), 7 + 11);
  const auto state = nlohmann::json::parse(rig.effect->getState());
  EXPECT_EQ(state.size(), 2u);
  EXPECT_EQ(state.at("ddsp_decoder"), nlohmann::json::parse(R"({"implementation":"echo"})"));
  EXPECT_EQ(readDDSPEffectConfig(state.at("ddsp_effect_config").dump()).model_num_noise_mags, 5);

  // 100 Hz at 250 frames per second leaves frames of no sample: refused, and
  // the effect renders silence rather than reading an empty frame.
  EXPECT_THROW(rig.effect->prepare(100.0, 64), std::invalid_argument);
  EXPECT_THROW(rig.effect->prepare(std::nan(""), 64), std::invalid_argument);
  std::vector<float> in(64, 0.3f), out(64, 5.0f);
  rig.effect->process(in.data(), 64, out.data());
  EXPECT_EQ(out, std::vector<float>(64, 0.0f));

  DDSPEffectConfig still = ddsp_test::effectConfig(3, 5);
  still.model_training_frames_per_second = 0.0f;
  EXPECT_THROW(DDSPEffect(std::make_unique<PositionFeatures>(), std::make_unique<EchoModel>(),
                          std::make_unique<RampSynthesis>(), still),
               std::invalid_argument);
}

TEST(DDSPEffect, APositionBeyondAShrunkFrameIsBroughtInside) {
  Rig rig;
  rig.effect->prepare(48000.0, 256);
  rig.effect->reset();
  rig.run(150, 150);
  EXPECT_EQ(rig.effect->getReadPosition(), 150);
  rig.effect->prepare(24000.0, 256);  // frames of 96, no reset
  EXPECT_EQ(rig.effect->getFrameLength(), 96);
  EXPECT_EQ(rig.effect->getReadPosition(), 95);
  const std::size_t before = rig.model->frames.size();
  rig.run(2, 2);
  EXPECT_EQ(rig.model->frames.size(), before + 1);  // a frame at the second sample
  EXPECT_EQ(rig.effect->getReadPosition(), 1);
}

TEST(DDSPEffect, ProcessAllocatesNothing) {
  Rig rig;
  rig.effect->prepare(48000.0, 512);
  rig.effect->reset();
  std::vector<float> in(512, 0.1f), out(512);
  rig.model->frames.reserve(1000);
  rig.effect->process(in.data(), 512, out.data());
  kivo_test::AllocationCounter counter;
  for (const int n : {1, 191, 192, 512, 77}) rig.effect->process(in.data(), n, out.data());
  EXPECT_EQ(counter.stop(), 0u);
}

TEST(DDSPEffectThreads, DisplayReadersGetWholeFramesWhileAudioRuns) {
  Rig rig;
  rig.effect->prepare(48000.0, 64);
  rig.effect->reset();
  rig.model->frames.reserve(20000);
  std::atomic<bool> done{false};
  std::atomic<long> torn{0};
  std::atomic<long> reads{0};  // of a frame the audio thread made (pitch above 0)
  std::thread reader([&] {
    DDSPDisplayData shown;
    while (!done.load()) {
      rig.effect->getDisplayData(shown);
      // A frame's values all equal its pitch; a mix of two frames would not.
      bool whole = shown.f0Hz == shown.inputPitch && shown.amplitude == shown.inputPitch;
      for (float v : shown.harmonicDistribution) whole = whole && v == shown.inputPitch;
      for (float v : shown.noiseMagnitudes) whole = whole && v == shown.inputPitch;
      if (!whole) ++torn;
      if (shown.inputPitch > 0.0f) ++reads;
    }
  });
  std::vector<float> in(64, 0.1f), out(64);
  for (int b = 0; b < 30000; ++b) {
    rig.effect->process(in.data(), 64, out.data());
    if (b == 100) {
      // Frames are published by now: wait for the reader's first read of
      // one, so reads overlap the audio however the threads are scheduled.
      // Bounded, so a reader that never runs fails below instead of hanging.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  DDSPDisplayData last;
  rig.effect->getDisplayData(last);
  EXPECT_FLOAT_EQ(last.inputPitch, static_cast<float>(192 * 9999) / 1000.0f);
}

// Passes its input through and records the blocks it was prepared for and
// given.
struct IdentityEffect : IDDSPEffect {
  void prepare(double rate, int maxBlock) override {
    preparedRate = rate;
    preparedBlock = maxBlock;
  }
  void reset() override {}
  int getLatencySamples() override { return 13; }
  void process(const float* in, int n, float* out) override {
    largestBlock = std::max(largestBlock, n);
    for (int i = 0; i < n; ++i) out[i] = in[i];
  }
  void setTranspose(float) override {}
  void setDrive(float) override {}
  void setHarmonicMixLevel(float) override {}
  void setNoiseMixLevel(float) override {}
  void getDisplayData(DDSPDisplayData&) override {}
  std::string getState() override { return R"({"ddsp_decoder":{"a":1},"ddsp_effect_config":{}})"; }
  double preparedRate = 0.0;
  int preparedBlock = 0;
  int largestBlock = 0;
};

// The lag (0 .. maxLag) at which y best matches x, and the normalised
// correlation there.
std::pair<int, double> bestLag(const std::vector<float>& x, const std::vector<float>& y,
                               std::size_t from, int maxLag) {
  std::pair<int, double> best{-1, -2.0};
  for (int lag = 0; lag <= maxLag; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = from; i < y.size(); ++i) {
      const double a = x[i - static_cast<std::size_t>(lag)], b = y[i];
      xy += a * b;
      xx += a * a;
      yy += b * b;
    }
    const double r = xy / std::sqrt(xx * yy + 1e-30);
    if (r > best.second) best = {lag, r};
  }
  return best;
}

TEST(DownsampledDDSPEffect, CarriesTheSignalThroughTheInternalRate) {
  struct Case {
    double host, internal;
    int maxBlock, block;
  };
  for (const Case c : {Case{48000.0, 16000.0, 512, 480}, Case{16000.0, 48000.0, 512, 512},
                       Case{48000.0, 96000.0, 256, 100}, Case{16000.0, 48000.0, 16384, 16384}}) {
    auto owned = std::make_unique<IdentityEffect>();
    IdentityEffect* inner = owned.get();
    DownsampledDDSPEffect effect(std::move(owned), static_cast<float>(c.internal));
    effect.prepare(c.host, c.maxBlock);
    effect.reset();
    EXPECT_EQ(inner->preparedRate, c.internal);
    EXPECT_EQ(effect.getLatencySamples(), 13 + effect.getResamplingLatency());

    const std::size_t total = 3 * static_cast<std::size_t>(c.host) / 2;
    // Three unrelated tones below the lower half rate: no lag but the true
    // one matches.
    std::vector<float> x(total), y(total, 9.0f);
    for (std::size_t i = 0; i < total; ++i) {
      const double t = static_cast<double>(i) / c.host;
      x[i] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 310.0 * t) +
                                0.2 * std::sin(2.0 * kPi * 1170.0 * t + 1.0) +
                                0.1 * std::sin(2.0 * kPi * 2030.0 * t + 2.0));
    }
    kivo_test::AllocationCounter counter;
    for (std::size_t at = 0; at < total; at += static_cast<std::size_t>(c.block)) {
      const int n = static_cast<int>(std::min<std::size_t>(c.block, total - at));
      effect.process(x.data() + at, n, y.data() + at);
    }
    EXPECT_EQ(counter.stop(), 0u);
    // The inner effect never gets more than it was prepared for.
    EXPECT_LE(inner->largestBlock, inner->preparedBlock) << c.host << " -> " << c.internal;
    // Back within a fraction of a millisecond. (The reported latency adds
    // the two resamplers' delays each in its own output rate, so it is not
    // the measured lag.)
    const auto [lag, r] = bestLag(x, y, total / 2, 64);
    EXPECT_GT(r, 0.99) << c.host << " -> " << c.internal;
    EXPECT_LE(lag, static_cast<int>(c.host / 2000.0)) << c.host << " -> " << c.internal;
  }
}

TEST(DownsampledDDSPEffect, StateNamesTheVariantAndItsRate) {
  DownsampledDDSPEffect effect(std::make_unique<IdentityEffect>(), 16000.0f);
  const auto state = nlohmann::json::parse(effect.getState());
  EXPECT_EQ(state.size(), 4u);
  EXPECT_EQ(state.at("use_resampled_ddsp_effect"), true);
  EXPECT_EQ(state.at("resampled_internal_sample_rate"), 16000.0);
  EXPECT_EQ(state.at("ddsp_decoder").at("a"), 1);
  EXPECT_TRUE(state.contains("ddsp_effect_config"));
  EXPECT_THROW(DownsampledDDSPEffect(std::make_unique<IdentityEffect>(), 0.0f),
               std::invalid_argument);
  EXPECT_THROW(DownsampledDDSPEffect(nullptr, 16000.0f), std::invalid_argument);
}

}  // namespace
}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
