#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/online_loudnorm/ebur128_meter.h"
#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

using kivotest::PrintLogCapture;

constexpr int kRate = 48000;
constexpr int kFrame = kRate / 100;
constexpr float kStepDb = 0.18f;
// The limiter's resting gain (the fixed point of its smoothed target).
constexpr float kLimiterRest = 0.0999f / 0.1001f;

int Count(const std::string& text) {
  const auto texts = PrintLogCapture::Texts();
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

double Integrated(const std::vector<float>& x, size_t from, int rate = kRate) {
  new_loudnorm::Ebur128Meter meter(1, rate, EBUR128_MODE_I);
  meter.addFrames({x.data() + from, x.size() - from});
  return meter.global();
}

std::vector<float> WhiteNoiseAt(double lufs, size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, 0.1f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  const float scale = static_cast<float>(std::pow(10.0, (lufs - Integrated(x, 0)) / 20.0));
  for (float& v : x) v *= scale;
  return x;
}

// Runs a mono stream through the effect in host blocks; returns the last
// result.
int32_t Stream(Effect& effect, std::vector<float>& x, int block) {
  int32_t r = 0;
  for (size_t pos = 0; pos + block <= x.size(); pos += block) {
    float* channels[] = {x.data() + pos};
    std::vector<Bus> buses;
    buses.emplace_back("master", channels, 1, block);
    r = effect.process(buses);
  }
  return r;
}

TEST(LoudNorm2Test, NoiseMovesTowardsTheTargetByOneStepPerFrame) {
  const std::vector<float> in = WhiteNoiseAt(-30.0, 10 * kRate, 1);
  std::vector<float> out = in;
  LoudNorm2 effect(kRate, 1);
  // Host blocks of one frame come back processed, without delay.
  ASSERT_EQ(Stream(effect, out, kFrame), kFrame);

  // The first sample of each frame carries the gain reached by the frame
  // before (the ramp starts there).
  std::vector<double> gain_db;
  for (size_t f = 1; f * kFrame < in.size(); ++f) {
    const size_t i = f * kFrame;
    gain_db.push_back(20.0 * std::log10(out[i] / in[i] / kLimiterRest));
  }
  for (size_t f = 1; f < 12; ++f) {
    EXPECT_NEAR(gain_db[f] - gain_db[f - 1], kStepDb, 0.01) << "frame " << f;
  }
  for (size_t f = 1; f < gain_db.size(); ++f) {
    ASSERT_LE(std::fabs(gain_db[f] - gain_db[f - 1]), kStepDb + 0.01) << "frame " << f;
  }
  // Steady noise scores as noise, where a boost stops at 3 dB: the output
  // ends 3 LU closer to -16 LUFS.
  EXPECT_NEAR(gain_db.back(), 3.0, 0.05);
  EXPECT_NEAR(Integrated(out, 2 * kRate), -27.0, 0.2);
}

TEST(LoudNorm2Test, HoldsASignalAlreadyAtTheTarget) {
  // A 1 kHz sine of peak A reads 10 log10(A^2 / 2) LUFS.
  const float a = std::sqrt(2.0f * std::pow(10.0f, -16.0f / 10.0f));
  std::vector<float> x(20 * kRate);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = a * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / kRate));
  }
  ASSERT_NEAR(Integrated(x, 0), -16.0, 0.05);
  LoudNorm2 effect(kRate, 1);
  Stream(effect, x, 256);
  // After the start-up swing of the loudness envelope.
  EXPECT_NEAR(Integrated(x, 5 * kRate), -16.0, 0.5);
  for (size_t i = 5 * kRate; i < x.size(); i += kRate) {
    EXPECT_NEAR(Integrated({x.begin() + i, x.begin() + i + kRate}, 0), -16.0, 0.5) << i;
  }
}

TEST(LoudNorm2Test, ChannelsAreNormalisedIndependently) {
  std::vector<float> left = WhiteNoiseAt(-30.0, 5 * kRate, 2);
  std::vector<float> right = WhiteNoiseAt(-6.0, 5 * kRate, 3);
  const std::vector<float> left_in = left, right_in = right;
  LoudNorm2 effect(kRate, 2);
  for (size_t pos = 0; pos + 1000 <= left.size(); pos += 1000) {
    float* channels[] = {left.data() + pos, right.data() + pos};
    std::vector<Bus> buses;
    buses.emplace_back("master", channels, 2, 1000);
    ASSERT_EQ(effect.process(buses), 1000);
  }
  EXPECT_GT(Integrated(left, 3 * kRate), Integrated(left_in, 3 * kRate) + 2.0);
  EXPECT_LT(Integrated(right, 3 * kRate), Integrated(right_in, 3 * kRate) - 5.0);
}

TEST(LoudNorm2Test, FramesAreTenMilliseconds) {
  // At 44100 Hz a host block of 441 samples is one frame, processed at once;
  // 440 samples are not enough: the block comes back as the silence of the
  // adapter's latency, never as its own unprocessed input.
  for (const int block : {441, 440}) {
    LoudNorm2 effect(44100, 1);
    std::vector<float> x(block, 0.5f);
    EXPECT_EQ(Stream(effect, x, block), block);
    EXPECT_EQ(effect.getLatency(), block == 441 ? 0 : 440);
    if (block == 441) {
      EXPECT_NE(x.back(), 0.5f);
    } else {
      EXPECT_EQ(x, std::vector<float>(440, 0.0f));
    }
  }
}

TEST(LoudNorm2Test, ChannelMismatchAndParameters) {
  PrintLogCapture log;
  LoudNorm2 effect(kRate, 2);
  std::vector<float> x(2 * kFrame, 0.25f);
  Stream(effect, x, kFrame);
  EXPECT_EQ(Count("LoudNorm2 process error, channels not match: 2 -> 1"), 2);
  EXPECT_EQ(x, std::vector<float>(2 * kFrame, 0.25f));

  // Any name re-applies the target at the next frame, in every channel.
  PrintLogCapture::Clear();
  effect.setParameter("anything", 1.0f);
  EXPECT_EQ(Count("anything has no matching parameters"), 1);
  std::vector<float> left(kFrame, 0.1f), right(kFrame, 0.1f);
  float* channels[] = {left.data(), right.data()};
  std::vector<Bus> buses;
  buses.emplace_back("master", channels, 2, kFrame);
  EXPECT_EQ(effect.process(buses), kFrame);
  EXPECT_EQ(Count("SignalAnalyzer: Setting target_lufs to -16.000000"), 2);

  // Out of range is used; not a number is refused.
  effect.setParameter("target_lufs", -30.0f);
  effect.setParameter("target_lufs", NAN);
  EXPECT_EQ(effect.getParameter("target_lufs").getValue(), -30.0f);
  EXPECT_EQ(Count("LoudNorm2: invalid value nan for target_lufs, ignored"), 1);
  PrintLogCapture::Clear();
  effect.process(buses);
  EXPECT_EQ(Count("SignalAnalyzer: Setting target_lufs to -30.000000"), 2);
  for (float v : left) ASSERT_TRUE(std::isfinite(v));
}

// At rates whose 20 ms analysis frame used to be odd the noise analysis
// runs like any other: nothing is logged on the audio path, and noise is
// still brought towards the target.
TEST(LoudNorm2Test, OddAnalysisRatesAnalyseAndLogNothing) {
  for (int rate : {48000, 22050, 7999}) {
    SCOPED_TRACE(rate);
    PrintLogCapture log;
    LoudNorm2 effect(rate, 1);
    const size_t n = static_cast<size_t>(rate) * 6;
    std::mt19937 rng(7);
    std::normal_distribution<float> dist(0.0f, 0.01f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    const double before = Integrated(x, n / 2, rate);
    PrintLogCapture::Clear();
    Stream(effect, x, rate / 100);
    for (const auto& line : PrintLogCapture::Lines()) {
      EXPECT_EQ(line.text.find("[FFT]"), std::string::npos) << line.text;
    }
    EXPECT_GT(Integrated(x, n / 2, rate), before + 2.5) << before;
  }
}

TEST(LoudNorm2Test, FactoryBuildsMonoAndStereoAndRefusesMoreChannels) {
  PrintLogCapture log;
  for (int channels : {1, 2}) {
    auto effect = EffectFactory::instance().create("online_loudnorm2", kRate, channels);
    ASSERT_NE(dynamic_cast<LoudNorm2*>(effect.get()), nullptr) << channels;
    EXPECT_STREQ(effect->getName(), "online_loudnorm2");
  }
  EXPECT_EQ(EffectFactory::instance().create("online_loudnorm2", kRate, 3), nullptr);
  EXPECT_EQ(Count("online_loudnorm2 handles 1 or 2 channels, not 3"), 1);
  // No 10 ms frame below 100 Hz: it could never process.
  EXPECT_EQ(EffectFactory::instance().create("online_loudnorm2", 99, 1), nullptr);
  EXPECT_EQ(Count("online_loudnorm2 needs at least 100 Hz, not 99"), 1);
}

}  // namespace
}  // namespace ostrel
