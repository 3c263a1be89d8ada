// Real speech through "online_loudnorm2" at three levels. The speech comes
// from espeak-ng when it is installed; without it the test is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/online_loudnorm/ebur128_meter.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm2.h"
#include "common_util/testing/espeak_speech.h"

namespace ostrel {
namespace {

constexpr int kRate = 48000;

const char kText[] =
    "Loudness normalisation keeps a live stream at one level while it plays. "
    "The quick brown fox jumps over the lazy dog, and the five boxing wizards jump quickly. "
    "A host may feed blocks of any length; the effect cuts them into frames of ten "
    "milliseconds, measures each channel, and moves its gain slowly towards the target. "
    "Speech has pauses between words and sentences, and quiet syllables beside loud ones, "
    "which is why the gain must not follow every frame. "
    "After a few seconds the level should settle close to the target, whether the talker "
    "was recorded far too quietly or far too loudly.";

// Linear interpolation is enough for a loudness test signal.
std::vector<float> Resample(const std::vector<float>& x, int from, int to) {
  const size_t n = static_cast<size_t>(static_cast<double>(x.size()) * to / from);
  std::vector<float> y(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * from / to;
    const size_t j = static_cast<size_t>(t);
    const float f = static_cast<float>(t - j);
    y[i] = j + 1 < x.size() ? x[j] * (1 - f) + x[j + 1] * f : x.back();
  }
  return y;
}

double Integrated(const std::vector<float>& x, size_t from) {
  new_loudnorm::Ebur128Meter meter(1, kRate, EBUR128_MODE_I);
  meter.addFrames({x.data() + from, x.size() - from});
  return meter.global();
}

TEST(LoudNorm2SpeechTest, MovesSpeechTowardsTheTargetFromQuietNormalAndLoudLevels) {
  if (!kivo_test::EspeakAvailable()) {
    GTEST_SKIP() << "espeak-ng is not installed";
  }
  const kivo_test::SpokenWav spoken = kivo_test::Speak(kText, "speech.wav", "-v en -s 150");
  ASSERT_EQ(spoken.status, 0);
  const int rate = spoken.rate;
  const std::vector<float>& voice = spoken.samples;
  ASSERT_GT(rate, 0);
  ASSERT_GT(voice.size(), static_cast<size_t>(rate) * 10);
  const std::vector<float> speech = Resample(voice, rate, kRate);
  const double native = Integrated(speech, 0);

  for (const float level : {-35.0f, -23.0f, -10.0f}) {
    std::vector<float> x = speech;
    const float scale = static_cast<float>(std::pow(10.0, (level - native) / 20.0));
    for (float& v : x) v *= scale;
    const std::vector<float> in = x;

    LoudNorm2 effect(kRate, 1);
    const int block = 512;
    for (size_t pos = 0; pos + block <= x.size(); pos += block) {
      float* channels[] = {x.data() + pos};
      std::vector<Bus> buses;
      buses.emplace_back("master", channels, 1, block);
      ASSERT_EQ(effect.process(buses), block);
    }
    // The gain moves 18 dB per second and the loudness envelope attacks in
    // about a quarter of a second: three seconds cover the settling.
    const size_t settle = 3 * kRate;
    const double before = Integrated(in, settle);
    const double after = Integrated(x, settle);
    std::printf("speech at %.1f LUFS -> %.2f LUFS after settling (target -16)\n", before, after);
    RecordProperty("lufs_" + std::to_string(static_cast<int>(-level)), std::to_string(after));
    // Speech pauses score as noise, where a boost is held to 3 dB, and the
    // loudness envelope rides the louder syllables: the output comes closer
    // to the target by several LU but does not reach it within 1 LU.
    EXPECT_LT(std::fabs(after + 16.0), std::fabs(before + 16.0) - 3.0) << level;
  }
}

}  // namespace
}  // namespace ostrel
