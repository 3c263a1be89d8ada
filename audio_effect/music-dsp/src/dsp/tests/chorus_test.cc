#include "music_dsp/dsp/chorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "music_dsp/dsp/vibrato.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

float noise(int i) { return std::sin(0.37f * i) * std::cos(0.011f * i); }

TEST(Chorus, DryWhenWetnessIsZero) {
  Chorus chorus;
  chorus.setSampleRate(48000.0);
  chorus.setFeedback(0.9f);
  chorus.setRateHz(3.0f);
  chorus.setWetness(0.0f);
  for (int i = 0; i < 5000; ++i) {
    const auto y = chorus.process(noise(i), -noise(i + 7));
    ASSERT_EQ(y.first, noise(i));
    ASSERT_EQ(y.second, -noise(i + 7));
  }
}

TEST(Chorus, TapOffsetsFollowTheStereoOffset) {
  struct Case {
    float offset, left2, right2;
  };
  for (const Case& c :
       {Case{0.0f, 0.0f, -0.25f}, Case{1.0f, -0.375f, -0.125f}, Case{0.5f, -0.1875f, -0.1875f}}) {
    Chorus chorus;
    chorus.setStereoPhaseOffset(c.offset);
    EXPECT_FLOAT_EQ(chorus.getTapPhaseLeft1(), 0.0f);
    EXPECT_FLOAT_EQ(chorus.getTapPhaseRight1(), -0.25f);
    EXPECT_FLOAT_EQ(chorus.getTapPhaseLeft2(), c.left2);
    EXPECT_FLOAT_EQ(chorus.getTapPhaseRight2(), c.right2);
  }
}

TEST(Chorus, OneTapAtZeroOffsetTwoAveragedOtherwise) {
  // A constant input settles to the constant whatever the taps, while an
  // impulse shows one echo per tap.
  auto echoes = [](float offset) {
    Chorus chorus;
    chorus.setSampleRate(48000.0);
    chorus.setRateHz(0.0f);
    chorus.setWetness(1.0f);
    chorus.setStereoPhaseOffset(offset);
    int count = 0;
    for (int i = 0; i < 600; ++i) {
      if (chorus.process(i == 0 ? 1.0f : 0.0f, 0.0f).first > 1e-3f) ++count;
    }
    return count;
  };
  // Linear interpolation spreads each echo over at most two samples.
  EXPECT_LE(echoes(0.0f), 2);
  EXPECT_GT(echoes(1.0f), 2);
}

TEST(Chorus, FeedbackTailLengths) {
  EXPECT_EQ(feedbackTailLengthSamples(192, 0.5f, -80.0f), 2743);
  EXPECT_EQ(feedbackTailLengthSamples(192, 0.0f, -80.0f), 192);
  EXPECT_EQ(feedbackTailLengthSamples(192, 1.0f, -80.0f), std::numeric_limits<int>::max());
}

// The lines are sized for the longest read at each rate: a sweep at the
// largest settings reaches its full delay instead of stopping at the line's
// end.
TEST(Chorus, LinesHoldTheLongestReadAtHighRates) {
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    Chorus chorus;
    chorus.setSampleRate(fs);
    chorus.setDelayMs(20.0f);
    chorus.setDepthMs(5.0f);
    EXPECT_GE(chorus.getLine(0).getCapacity(), static_cast<int>(std::ceil(0.025 * fs)) + 1) << fs;
    Vibrato vibrato;
    vibrato.setSampleRate(fs);
    vibrato.setDepthSemitones(2.0f);
    EXPECT_GE(vibrato.getLine(1).getCapacity(), static_cast<int>(std::ceil(0.040 * fs)) + 1) << fs;
    // An impulse comes back after delay + depth at the far end of the sweep.
    chorus.setRateHz(0.0f);
    chorus.setStereoPhaseOffset(0.0f);
    chorus.setWetness(1.0f);
    // Phase 0.75 of the right tap (offset -0.25) is the sine's minimum.
    const int expected = static_cast<int>(std::lround(0.025 * fs));
    int found = -1;
    for (int i = 0; i < expected + 10 && found < 0; ++i) {
      if (chorus.process(0.0f, i == 0 ? 1.0f : 0.0f).second > 0.4f) found = i;
    }
    EXPECT_NEAR(found, expected, 1) << fs;
  }
}

TEST(Vibrato, DepthFromRateAndSemitones) {
  struct Case {
    float rate, semitones, ms;
  };
  for (const Case& c :
       {Case{1.0f, 1.0f, 9.46f}, Case{4.0f, 0.5f, 1.17f}, Case{8.0f, 2.0f, 2.44f}}) {
    Vibrato vibrato;
    vibrato.setRateHz(c.rate);
    vibrato.setDepthSemitones(c.semitones);
    EXPECT_NEAR(vibrato.getDepthMs(), c.ms, 0.005f);
  }
  EXPECT_NEAR(Vibrato().getDepthMs(), 9.46f, 0.005f);
}

TEST(Vibrato, ZeroDepthIsAPureDelayAndZeroWetnessIsDry) {
  Vibrato vibrato;
  vibrato.setSampleRate(1000.0);
  vibrato.setDepthSemitones(0.0f);
  for (int i = 0; i < 100; ++i) {
    const float y = vibrato.processMono(noise(i));
    ASSERT_NEAR(y, i >= 20 ? noise(i - 20) : 0.0f, 1e-6f) << i;
  }
  Vibrato dry;
  dry.setSampleRate(48000.0);
  dry.setWetness(0.0f);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(dry.processStereo(noise(i), 0.5f).first, noise(i));
}

TEST(Vibrato, RateChangeWaitsForAZeroCrossing) {
  Vibrato vibrato;
  vibrato.setSampleRate(1000.0);
  vibrato.setRateHz(2.0f);
  vibrato.processMono(0.0f);  // hands rate 2 Hz over at the start
  // Into the positive half cycle, then ask for a new rate.
  for (int i = 0; i < 100; ++i) vibrato.processMono(0.0f);
  vibrato.setRateHz(5.0f);
  int appliedAt = -1;
  for (int i = 0; i < 500 && appliedAt < 0; ++i) {
    const float before = vibrato.getLine(0).modulation(0.0f);
    vibrato.processMono(0.0f);
    if (vibrato.getLine(0).getRateHz() == 5.0f) {
      appliedAt = i;
      EXPECT_LE(before, 0.0f);
    }
  }
  // The positive half of a 2 Hz sweep lasts 250 ms: the crossing is near
  // 150 samples after the request.
  EXPECT_NEAR(appliedAt, 150, 2);
}

TEST(Vibrato, MonoIsTheLeftOfStereo) {
  Vibrato mono, stereo;
  for (auto* v : {&mono, &stereo}) {
    v->setSampleRate(44100.0);
    v->setRateHz(6.0f);
    v->setDepthSemitones(1.5f);
    v->setWetness(0.7f);
  }
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(mono.processMono(noise(i)), stereo.processStereo(noise(i), noise(i)).first);
  }
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
