#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

using kivotest::PrintLogCapture;

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 10;  // 100 ms
const float kGate = std::pow(10.0f, -0.05f);
// The limiter's resting gain (the fixed point of its smoothed target).
constexpr float kLimiterRest = 0.0999f / 0.1001f;

bool Logged(const std::string& text) {
  const auto texts = PrintLogCapture::Texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A 1 kHz sine at the given loudness: the K-weighting's gain there and the
// -0.691 dB offset cancel, so a mono sine of peak A reads 10 log10(A^2 / 2).
std::vector<float> Sine(float lufs, size_t frames, int channels) {
  const float a = std::sqrt(2.0f * std::pow(10.0f, lufs / 10.0f) / channels);
  std::vector<float> x(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const float v = a * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / kRate));
    for (int c = 0; c < channels; ++c) x[i * channels + c] = v;
  }
  return x;
}

int32_t ProcessMono(Effect& effect, float* x, int n) {
  float* channels[] = {x};
  std::vector<Bus> buses;
  buses.emplace_back("master", channels, 1, n);
  return effect.process(buses);
}

// Output over input of one 100 ms block, from its last sample.
float EndRatio(const std::vector<float>& in, const std::vector<float>& out, size_t block) {
  const size_t last = (block + 1) * kBlock - 1;
  for (size_t i = last; i > block * kBlock; --i) {
    if (std::fabs(in[i]) > 1e-3f) return out[i] / in[i];
  }
  return 0.0f;
}

// Output over input at the start of one 100 ms block.
float StartRatio(const std::vector<float>& in, const std::vector<float>& out, size_t block) {
  for (size_t i = block * kBlock; i < (block + 1) * kBlock; ++i) {
    if (std::fabs(in[i]) > 1e-3f) return out[i] / in[i];
  }
  return 0.0f;
}

TEST(LoudNormTest, ModeFromTheSuppliedSourceLevels) {
  struct Case {
    float source_lufs, source_peak, target;
    const char* message;
  };
  const Case cases[] = {
      {-23, 0.5f, -16, "Use linear gain = 7.000000dB"},    // target - source
      {-30, 1.0f, -16, "Use linear gain = 6.020600dB"},    // headroom to +6 dBFS
      {-23, 0.5f, -30, "Use linear gain = -7.000000dB"},   // out of range, used
      {-60, 0.01f, -12, "Use linear gain = 24.000000dB"},  // the cap
      {-23, 99.0f, -16, "Online normalization"},           // no peak supplied
  };
  for (const Case& c : cases) {
    PrintLogCapture log;
    LoudNorm effect(kRate, 1);
    effect.setParameter("source_lufs", c.source_lufs);
    effect.setParameter("source_peak", c.source_peak);
    effect.setParameter("target_lufs", c.target);
    float x[16] = {};
    ProcessMono(effect, x, 16);  // the mode is decided again at the next chunk
    EXPECT_TRUE(Logged(c.message)) << c.message;
  }
}

TEST(LoudNormTest, ProcessingWritesNoLogLineAfterAParameterChange) {
  LoudNorm effect(kRate, 1);
  effect.setParameter("source_lufs", -23.0f);
  effect.setParameter("source_peak", 0.5f);
  PrintLogCapture log;
  std::vector<float> x(kBlock * 3, 0.1f);
  EXPECT_EQ(ProcessMono(effect, x.data(), static_cast<int>(x.size())), kBlock * 3);
  EXPECT_TRUE(PrintLogCapture::Texts().empty());
  // The fixed gain of the decided linear mode applies (under the limiter's
  // gate).
  EXPECT_NEAR(x[kBlock], 0.1f * std::pow(10.0f, 7.0f / 20.0f), 0.01f);
}

TEST(LoudNormTest, LinearModeAppliesTheFixedGainUnderTheLimiter) {
  LoudNorm effect(kRate, 1);
  effect.setParameter("source_lufs", -23.0f);
  effect.setParameter("source_peak", 0.5f);
  // Quiet noise with full-scale bursts: overshoots must be caught in the
  // sample they occur.
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
  std::vector<float> in(kRate);
  for (float& v : in) v = dist(rng);
  for (size_t i = 20000; i < 20100; ++i) in[i] = (i % 2 ? 0.9f : -0.9f);
  in[30000] = 1.0f;
  std::vector<float> out = in;
  EXPECT_EQ(ProcessMono(effect, out.data(), static_cast<int>(out.size())), kRate);

  const float gain = std::pow(10.0f, 7.0f / 20.0f);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::fabs(out[i]), kGate) << i;
  EXPECT_NEAR(std::fabs(out[30000]), kGate, 1e-6f);
  EXPECT_NEAR(std::fabs(out[20000]), kGate, 1e-6f);
  // Before the first burst the limiter rests: the fixed gain shows.
  for (size_t i = 1000; i < 20000; i += 997) {
    if (std::fabs(in[i]) > 1e-3f) {
      EXPECT_NEAR(out[i] / in[i], gain * kLimiterRest, 1e-3f) << i;
    }
  }
}

TEST(LoudNormTest, OnlineModeWaitsThreeSecondsThenDecides) {
  struct Case {
    const char* what;
    float input_lufs, target, source_threshold, noise_threshold;
    float gain_db_at_30;
  };
  const Case cases[] = {
      {"above the source threshold: target - S", -20, -16, -50, -50, 4.0f},
      {"under the source threshold, no source level: target - 0", -45, -16, -40, -50, -16.0f},
      {"a boost is capped at +6 dB", -46, -16, -50, -50, 6.0f},
      {"noise: unchanged", -55, -16, -50, -50, 0.0f},
  };
  for (const Case& c : cases) {
    LoudNorm effect(kRate, 1);
    effect.setParameter("target_lufs", c.target);
    effect.setParameter("source_threshold", c.source_threshold);
    effect.setParameter("noise_threshold", c.noise_threshold);
    const std::vector<float> in = Sine(c.input_lufs, 31 * kBlock, 1);
    std::vector<float> out = in;
    for (int b = 0; b < 31; ++b) ProcessMono(effect, out.data() + b * kBlock, kBlock);

    for (size_t b = 0; b < 29; ++b) {
      ASSERT_NEAR(EndRatio(in, out, b), kLimiterRest, 1e-4f) << c.what << " block " << b;
    }
    // The 30th block ramps to the decided gain.
    const float decided = std::pow(10.0f, c.gain_db_at_30 / 20.0f) * kLimiterRest;
    EXPECT_NEAR(EndRatio(in, out, 29), decided, 0.01f * decided) << c.what;
    EXPECT_NEAR(StartRatio(in, out, 29), kLimiterRest, 1e-3f) << c.what;
  }
}

TEST(LoudNormTest, TrackingAimsAtTheTargetUpToPlus24Db) {
  LoudNorm effect(kRate, 1);
  const std::vector<float> in = Sine(-46.0f, 120 * kBlock, 1);
  std::vector<float> out = in;
  for (int b = 0; b < 120; ++b) ProcessMono(effect, out.data() + b * kBlock, kBlock);
  // 30 dB wanted: +6 dB at block 30, then one-pole towards the +24 dB cap.
  const float end_db = 20.0f * std::log10(EndRatio(in, out, 119) / kLimiterRest);
  EXPECT_NEAR(end_db, 24.0f, 0.1f);

  // A source at the target stays there.
  LoudNorm steady(kRate, 1);
  const std::vector<float> at_target = Sine(-16.0f, 80 * kBlock, 1);
  std::vector<float> held = at_target;
  for (int b = 0; b < 80; ++b) ProcessMono(steady, held.data() + b * kBlock, kBlock);
  EXPECT_NEAR(EndRatio(at_target, held, 79), kLimiterRest, 0.01f);
}

TEST(LoudNormTest, LongBlocksAreCutIntoTenthsOfASecond) {
  // A 250 ms interleaved stereo block goes through as 100, 100 and 50 ms
  // chunks: the same stream as planar blocks of those lengths. (The gain
  // ramps across the chunk that completes a block, so the cut matters.)
  const size_t frames = 5 * kRate;
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
  std::vector<float> interleaved(2 * frames);
  for (float& v : interleaved) v = dist(rng);
  std::vector<float> left(frames), right(frames);
  for (size_t i = 0; i < frames; ++i) {
    left[i] = interleaved[2 * i];
    right[i] = interleaved[2 * i + 1];
  }

  LoudNorm a(kRate, 2), b(kRate, 2);
  const int quarter = kRate / 4;
  for (size_t pos = 0; pos < frames; pos += quarter) {
    std::vector<Bus> buses;
    buses.emplace_back("master", interleaved.data() + 2 * pos, 2, quarter);
    ASSERT_EQ(a.process(buses), quarter);
  }
  const int pieces[] = {kBlock, kBlock, kBlock / 2};
  for (size_t pos = 0, p = 0; pos < frames; pos += pieces[p], p = (p + 1) % 3) {
    float* channels[] = {left.data() + pos, right.data() + pos};
    std::vector<Bus> buses;
    buses.emplace_back("master", channels, 2, pieces[p]);
    ASSERT_EQ(b.process(buses), pieces[p]);
  }
  for (size_t i = 0; i < frames; ++i) {
    ASSERT_EQ(interleaved[2 * i], left[i]) << i;
    ASSERT_EQ(interleaved[2 * i + 1], right[i]) << i;
  }
}

TEST(LoudNormTest, ChannelCountsAndBadInput) {
  PrintLogCapture log;
  // Three channels on a three-channel effect pass through untouched.
  LoudNorm three(kRate, 3);
  std::vector<float> c0(256, 0.5f), c1(256, 0.5f), c2(256, 0.5f);
  float* channels[] = {c0.data(), c1.data(), c2.data()};
  std::vector<Bus> buses;
  buses.emplace_back("master", channels, 3, 256);
  EXPECT_EQ(three.process(buses), 256);
  EXPECT_EQ(c0, std::vector<float>(256, 0.5f));

  // Two channels on a one-channel effect.
  LoudNorm mono(kRate, 1);
  std::vector<Bus> stereo;
  stereo.emplace_back("master", channels, 2, 256);
  EXPECT_EQ(mono.process(stereo), 1);
  EXPECT_TRUE(Logged("LoudNorm process error, channels not match: 1 -> 2"));
  std::vector<Bus> none;
  EXPECT_EQ(mono.process(none), -1);

  // Unknown names, non-finite values and a negative peak change nothing.
  mono.setParameter("gain", 1.0f);
  EXPECT_TRUE(Logged("gain has no matching parameters"));
  EXPECT_TRUE(Logged("No matching parameters gain"));
  mono.setParameter("source_lufs", -23.0f);
  mono.setParameter("source_peak", NAN);
  mono.setParameter("source_peak", -0.5f);
  mono.setParameter("target_lufs", INFINITY);
  EXPECT_TRUE(Logged("LoudNorm: invalid value nan for source_peak, ignored"));
  EXPECT_EQ(mono.getParameter("source_peak").getValue(), 99.0f);
  EXPECT_EQ(mono.getParameter("target_lufs").getValue(), -16.0f);
  std::vector<float> x(1024, 0.25f);
  ProcessMono(mono, x.data(), 1024);
  for (float v : x) ASSERT_TRUE(std::isfinite(v));
  EXPECT_TRUE(Logged("Online normalization"));

  // A rate with no whole 100 ms block still makes progress.
  LoudNorm tiny(5, 1);
  std::vector<float> y(100, 0.1f);
  EXPECT_EQ(ProcessMono(tiny, y.data(), 100), 100);
}

TEST(LoudNormTest, CreatedByTheFactory) {
  auto effect = EffectFactory::instance().create("online_loudnorm", kRate, 2);
  ASSERT_NE(effect, nullptr);
  EXPECT_STREQ(effect->getName(), "online_loudnorm");
  EXPECT_NE(dynamic_cast<LoudNorm*>(effect.get()), nullptr);
}

}  // namespace
}  // namespace ostrel
