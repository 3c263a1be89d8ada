/*
 * Drives the compressor sample by sample and compares its output with hand-worked levels from the
 * static gain curve. Settings start from the defaults at 48 kHz, and each case changes only what
 * it measures. Zero attack or release times take the smoothing out, so one sample shows the curve
 * itself. Clicks through silence show the look-ahead delay and whether the gain reduction lasts
 * until the delayed peak comes out.
 */
#include "music_dsp/dsp/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common_util/testing/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

CompressorSettings settingsAt(double rate) {
  CompressorSettings s;
  s.sampleRate = rate;
  return s;
}

float levelDb(float gain) { return 20.0f * std::log10(gain); }

// With threshold -20, ratio 4 and knee 6, the knee runs from -23 to -17. At its middle the curve
// gives -20 - 0.75 * 3 * 3 / 12 = -20.5625. At its upper end it meets the ratio line, -20 + 3 / 4
// = -19.25.
TEST(CompressorCurve, SoftKneeIsContinuousAndMeetsTheRatioLine) {
  struct Case {
    float in;
    float out;
  };
  for (const Case c : {Case{-23.0f, -23.0f}, Case{-20.0f, -20.5625f}, Case{-17.0f, -19.25f},
                       Case{-10.0f, -17.5f}, Case{-40.0f, -40.0f}}) {
    EXPECT_NEAR(computeGain(c.in, -20.0f, 4.0f, 6.0f), c.out, 1e-5f) << c.in;
  }
  // Hard knee: unchanged at the threshold, on the line just above it.
  EXPECT_EQ(computeGain(-20.0f, -20.0f, 4.0f, 0.0f), -20.0f);
  // 20 dB over the threshold at ratio 4 leaves 5 dB over it: -20 + 20 / 4 = -15.
  EXPECT_NEAR(computeGain(0.0f, -20.0f, 4.0f, 0.0f), -15.0f, 1e-6f);
}

TEST(Compressor, RatioOneIsExactAndZerosStayZeros) {
  auto s = settingsAt(48000.0);
  s.thresholdDb = -30.0f;
  s.kneeDb = 6.0f;
  Compressor compressor(s);
  for (int i = 0; i < 1000; ++i) {
    const float x = 0.9f * std::sin(0.01f * static_cast<float>(i));
    const auto y = compressor.processStereo(x, -x);
    // The sine reaches far above the -30 dB threshold, so the curve is in force, yet the samples
    // must come back bit for bit and not merely close.
    ASSERT_EQ(y.first, x);
    ASSERT_EQ(y.second, -x);
  }
  s.ratio = 8.0f;
  Compressor squeezing(s);
  for (int i = 0; i < 100; ++i) {
    // Zero has no finite level in dB, so this catches an infinity or NaN leaking from the level
    // calculation into the output.
    const auto y = squeezing.processStereo(0.0f, 0.0f);
    ASSERT_EQ(y.first, 0.0f);
    ASSERT_EQ(y.second, 0.0f);
  }
}

TEST(Compressor, InstantTimesPutPeaksOnTheCurve) {
  auto s = settingsAt(48000.0);
  s.thresholdDb = -20.0f;
  s.ratio = 4.0f;
  s.attackMs = 0.0f;
  s.releaseMs = 0.0f;
  Compressor compressor(s);
  EXPECT_NEAR(levelDb(compressor.processStereo(1.0f, 0.05f).first), -15.0f, 1e-4f);
  // 0.05 is about -26 dB, under the threshold. With a zero release, nothing of the previous
  // sample's 15 dB reduction may remain.
  const auto below = compressor.processStereo(0.05f, 0.05f);
  EXPECT_FLOAT_EQ(below.first, 0.05f);
}

TEST(Compressor, LookaheadDelaysByWholeSamples) {
  struct Case {
    float ms;
    int samples;
  };
  // A fractional delay is cut down, not rounded: 0.99 ms * 48 = 47.52 gives 47 samples.
  for (const Case c : {Case{1.0f, 48}, Case{0.99f, 47}, Case{10.0f, 480}}) {
    Compressor compressor(settingsAt(48000.0));
    compressor.setLookahead(c.ms);
    int arrival = -1;
    for (int i = 0; i < 600 && arrival < 0; ++i) {
      if (compressor.processStereo(i == 0 ? 1.0f : 0.0f, 0.0f).first == 1.0f) arrival = i;
    }
    EXPECT_EQ(arrival, c.samples) << c.ms;
  }
}

TEST(Compressor, RepeatedLookaheadKeepsTheLineAndNeverAllocates) {
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold);
    Compressor compressor(settingsAt(48000.0));
    compressor.setHoldGainOverLookahead(hold);
    compressor.setLookahead(10.0f);
    // Counting starts after the first setLookahead, so sizing the lines for 10 ms is not counted.
    kivo_test::AllocationCounter counter;
    int arrival = -1;
    for (int i = 0; i < 600; ++i) {
      // Set every sample, as the processors do; moving within the 10 ms the
      // lines were sized for allocates nothing either.
      compressor.setLookahead(10.0f);
      // If a repeated call cleared or moved the line, the click would be lost or come out at
      // another index than 480.
      if (compressor.processStereo(i == 0 ? 1.0f : 0.0f, 0.0f).first == 1.0f) arrival = i;
    }
    compressor.setLookahead(2.0f);
    compressor.setLookahead(9.5f);
    EXPECT_EQ(counter.stop(), 0u);
    EXPECT_EQ(arrival, 480);
  }
}

// A full-scale click with an instant attack and a 1 ms release, threshold
// -6 dB, ratio "infinite", 2 ms look-ahead: the gain found on the undelayed
// click has recovered by the time the click leaves the line, unless it is
// held over the look-ahead.
TEST(Compressor, HeldGainCoversTheDelayedPeak) {
  auto s = settingsAt(48000.0);
  s.thresholdDb = -6.0f;
  // With a ratio this large the slope above the threshold is practically zero, so a full-scale
  // peak should leave at -6 dB.
  s.ratio = std::numeric_limits<float>::max();
  s.attackMs = 0.0f;
  s.releaseMs = 1.0f;
  s.lookaheadMs = 2.0f;
  for (const bool hold : {false, true}) {
    Compressor compressor(s);
    compressor.setHoldGainOverLookahead(hold);
    float peak = 0.0f;
    for (int i = 0; i < 200; ++i) {
      peak = std::max(peak, std::fabs(compressor.processStereo(i == 10 ? 1.0f : 0.0f, 0.0f).first));
    }
    if (hold) {
      EXPECT_NEAR(levelDb(peak), -6.0f, 1e-3f);
    } else {
      // The click waits 96 samples, twice the 48-sample release, so less than 1 dB of the 6 dB
      // reduction is left when it comes out.
      EXPECT_GT(levelDb(peak), -1.0f);
    }
  }
}

TEST(Compressor, StereoLinkReducesBothChannelsEqually) {
  auto s = settingsAt(48000.0);
  s.thresholdDb = -20.0f;
  s.ratio = 10.0f;
  s.attackMs = 0.0f;
  for (bool link : {false, true}) {
    s.stereoLink = link;
    Compressor compressor(s);
    const auto y = compressor.processStereo(1.0f, 0.01f);
    const float leftReduction = levelDb(y.first);
    // Dividing by the input leaves the right channel's gain alone. At -40 dB it is under the
    // threshold and is reduced only when linked to the left, whose level gives -20 + 20 / 10 =
    // -18.
    const float rightReduction = levelDb(y.second / 0.01f);
    if (link) {
      EXPECT_NEAR(rightReduction, leftReduction, 1e-4f);
    } else {
      EXPECT_NEAR(rightReduction, 0.0f, 1e-5f);
    }
    EXPECT_NEAR(leftReduction, -18.0f, 1e-4f);
  }
}

TEST(Compressor, NonFiniteSamplesCountAsSilence) {
  auto s = settingsAt(48000.0);
  s.thresholdDb = -20.0f;
  s.ratio = 4.0f;
  Compressor compressor(s), fresh(s);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto bad = compressor.processStereo(nan, std::numeric_limits<float>::infinity());
  EXPECT_EQ(bad.first, 0.0f);
  EXPECT_EQ(bad.second, 0.0f);
  // The second compressor hears real silence for one sample. Exact equality afterwards shows that
  // the bad samples left the same detector state as zeros.
  fresh.processStereo(0.0f, 0.0f);
  for (int i = 0; i < 10; ++i) {
    const auto y = compressor.processStereo(0.8f, 0.2f);
    const auto z = fresh.processStereo(0.8f, 0.2f);
    ASSERT_EQ(y.first, z.first);
    ASSERT_EQ(y.second, z.second);
  }
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
