// The F0 core through its handle functions: when pairs come and with which
// times, what tones and silence read, the sample forms and the refusals.
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detection_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<float> Tone(double hz, int rate, size_t n, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] =
        static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  }
  return x;
}

struct Core {
  explicit Core(int32_t rate) { EXPECT_EQ(f0_detection_create(&core, rate, 45.0f, 650.0f), 0); }
  ~Core() { f0_detection_destroy(&core); }
  F0DetectionCore* core = nullptr;
};

TEST(F0DetectionCoreTest, FirstPairAfterAFrameThenOneEvery20ms) {
  Core f0(16000);
  const std::vector<float> x = Tone(220.0, 16000, 2048 + 3 * 320);
  std::vector<TimedValue> out;
  EXPECT_EQ(f0_detection_process(&f0.core, kivocore::span<const float>(x).first(2047), &out), 2);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(f0_detection_process(&f0.core, kivocore::span<const float>(x).subspan(2047, 1), &out),
            0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, 0.0f);
  EXPECT_EQ(f0_detection_process(&f0.core, kivocore::span<const float>(x).subspan(2048, 319), &out),
            2);
  EXPECT_EQ(f0_detection_process(&f0.core, kivocore::span<const float>(x).subspan(2367), &out), 0);
  ASSERT_EQ(out.size(), 3u);
  for (size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k].first, 0.02f * (k + 1), 1e-6f);
  EXPECT_EQ(f0_detection_process(&f0.core, kivocore::span<const float>(), &out), 2);
  EXPECT_TRUE(out.empty());
}

TEST(F0DetectionCoreTest, ToneReadsItsFrequencyAndSilenceNoPitch) {
  struct Case {
    int32_t rate;
    double hz;
  };
  for (const Case& c : {Case{16000, 220.0}, Case{22050, 220.0}, Case{44100, 220.0},
                        Case{48000, 523.25}, Case{24000, 110.0}, Case{32000, 330.0}}) {
    Core f0(c.rate);
    std::vector<TimedValue> out;
    ASSERT_EQ(f0_detection_process(&f0.core, Tone(c.hz, c.rate, c.rate), &out), 0);
    ASSERT_GT(out.size(), 40u) << c.rate;
    for (size_t k = 0; k < out.size(); ++k) {
      if (k < 3) {
        EXPECT_EQ(out[k].second, -1.0f) << c.rate;  // the tracker's delay
      } else {
        EXPECT_NEAR(out[k].second, c.hz, 1.0) << c.rate << " frame " << k;
      }
      EXPECT_NEAR(out[k].first, 0.02 * k, 1e-4) << c.rate;
    }
    Core quiet(c.rate);
    ASSERT_EQ(f0_detection_process(&quiet.core, std::vector<float>(c.rate / 2, 0.0f), &out), 0);
    for (const TimedValue& pair : out) EXPECT_EQ(pair.second, -1.0f) << c.rate;
  }
}

TEST(F0DetectionCoreTest, SixteenBitAndChannelFormsReadTheSameSamples) {
  const std::vector<float> x = Tone(196.0, 22050, 8192, 0.25);
  std::vector<int16_t> pcm(x.size());
  for (size_t i = 0; i < x.size(); ++i) pcm[i] = static_cast<int16_t>(std::lround(x[i] * 32767.0f));
  std::vector<float> scaled(x.size());
  for (size_t i = 0; i < x.size(); ++i) scaled[i] = pcm[i] / 32767.0f;

  Core a(22050), b(22050), c(22050);
  std::vector<TimedValue> fromFloat, fromPcm, fromChannels;
  EXPECT_EQ(f0_detection_process(&a.core, scaled, &fromFloat), 0);
  EXPECT_EQ(f0_detection_process(&b.core, pcm, &fromPcm), 0);
  const float* channels[2] = {scaled.data(), nullptr};
  EXPECT_EQ(f0_detection_process(&c.core, channels, scaled.size(), &fromChannels), 0);
  EXPECT_EQ(fromPcm, fromFloat);
  EXPECT_EQ(fromChannels, fromFloat);
}

TEST(F0DetectionCoreTest, HandleSlotsAndRates) {
  F0DetectionCore* core = nullptr;
  std::vector<TimedValue> out;
  float low = 0.0f, high = 0.0f;
  EXPECT_EQ(f0_detection_process(&core, std::vector<float>(10, 0.0f), &out), -1);
  EXPECT_EQ(f0_detection_reset(&core), -1);
  EXPECT_EQ(f0_detection_destroy(&core), -1);
  EXPECT_EQ(f0_detection_get_range(&core, &low, &high), -1);
  for (int32_t rate : {8000, 11025, 96000, 0, -16000}) {
    EXPECT_EQ(f0_detection_create(&core, rate, 45.0f, 650.0f), -1) << rate;
    EXPECT_EQ(core, nullptr);
  }
  ASSERT_EQ(f0_detection_create(&core, 16000, 70.0f, 900.0f), 0);
  F0DetectionCore* const first = core;
  EXPECT_EQ(f0_detection_create(&core, 16000, 1.0f, 2.0f), -1);
  EXPECT_EQ(core, first);
  EXPECT_EQ(f0_detection_get_range(&core, &low, &high), 0);
  EXPECT_EQ(low, 70.0f);
  EXPECT_EQ(high, 900.0f);
  EXPECT_EQ(core->config().hopSize, 320u);

  // Reset drops the buffered samples and restarts the times.
  EXPECT_EQ(f0_detection_process(&core, std::vector<float>(3000, 0.0f), &out), 0);
  EXPECT_EQ(f0_detection_reset(&core), 0);
  EXPECT_EQ(f0_detection_process(&core, std::vector<float>(2047, 0.0f), &out), 2);
  EXPECT_EQ(f0_detection_process(&core, std::vector<float>(1, 0.0f), &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, 0.0f);
  EXPECT_EQ(f0_detection_destroy(&core), 0);
  EXPECT_EQ(core, nullptr);
}

TEST(F0DetectionCoreTest, HopIsTwentyMillisecondsAtEveryRate) {
  struct Case {
    int32_t rate;
    uint64_t hop;
  };
  for (const Case& c : {Case{16000, 320}, Case{22050, 441}, Case{24000, 480}, Case{32000, 640},
                        Case{44100, 882}, Case{48000, 960}}) {
    Core f0(c.rate);
    EXPECT_EQ(f0.core->config().hopSize, c.hop) << c.rate;
    EXPECT_EQ(f0.core->config().frameSize, 2048u);
    EXPECT_EQ(f0.core->config().sampleRate, c.rate);
  }
}

}  // namespace
