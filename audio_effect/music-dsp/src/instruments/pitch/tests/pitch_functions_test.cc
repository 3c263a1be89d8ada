// The pitch detector's rate rule, its configuration defaults and its numeric
// helpers, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "music_dsp/instruments/pitch/pitch_detector_config.h"
#include "music_dsp/instruments/pitch/pitch_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {
namespace {

// Decimation halves the rate and the frame together, so 2048 samples at 44100 become 1024 at 22050
// and a frame still spans the same time.
TEST(PitchSampleRateTest, SixRatesPassAndThoseAbove25kHzAreDecimated) {
  struct Case {
    uint64_t rate;
    bool decimated;
    uint64_t effective;
  };
  for (const Case& c :
       {Case{44100, true, 22050}, Case{48000, true, 24000}, Case{32000, true, 16000},
        Case{22050, false, 22050}, Case{24000, false, 24000}, Case{16000, false, 16000}}) {
    EXPECT_EQ(checkPitchDetectorSampleRate(c.rate), c.decimated) << c.rate;
    EXPECT_EQ(effectivePitchSampleRate(c.rate), c.effective) << c.rate;
    EXPECT_EQ(pitchAnalysisFrameSize(2048, c.rate), c.decimated ? 1024u : 2048u) << c.rate;
  }
  for (uint64_t rate : {0ull, 8000ull, 11025ull, 96000ull}) {
    try {
      checkPitchDetectorSampleRate(rate);
      // Records the failure without ending the test, so the remaining rates are still tried.
      ADD_FAILURE() << rate << " passed the gate";
    } catch (const std::logic_error& e) {
      // The text is compared character by character, including the two spaces after "only", so any
      // rewording of the message fails here.
      EXPECT_STREQ(e.what(),
                   "Not allowed sample rate for VURI Pitch Detector, only  44100, 48000, 22050, "
                   "24000, 32000, 16000 are allowed");
    }
  }
}

TEST(PitchDetectorConfigTest, DefaultsInFieldOrder) {
  PitchDetectorConfig config;
  // Two fields start away from their defaults, so the checks below show that initF0DetectionConfig
  // overwrites what the caller had set.
  config.sampleRate = 8000;
  config.minRms = 0.5f;
  initF0DetectionConfig(config);
  EXPECT_FLOAT_EQ(config.transitionFloor, 1e-7f);
  EXPECT_FLOAT_EQ(config.minUnvoicedScore, 1e-10f);
  EXPECT_FLOAT_EQ(config.maxPitchStep, 2.1f);
  EXPECT_FLOAT_EQ(config.voicingSwitchProbability, 0.01f);
  EXPECT_FLOAT_EQ(config.voicedPrior, 0.9f);
  EXPECT_FLOAT_EQ(config.unvoicedSpread, 200.0f);
  EXPECT_EQ(config.sampleRate, 22050);
  EXPECT_EQ(config.historyFrames, 3u);
  EXPECT_EQ(config.frameSize, 2048u);
  EXPECT_EQ(config.hopSize, 512u);
  EXPECT_EQ(config.fallbackMode, 0);
  EXPECT_EQ(config.minRms, 0.0f);
}

TEST(PitchFunctionsTest, BetaDistribution) {
  // 1 - 0.9^10 = 0.6513, the closed form with a = 1 and b = 10.
  EXPECT_NEAR(betaCdf(0.1f, 10), 0.6513f, 1e-4f);
  EXPECT_EQ(betaCdf(0.0f, 10), 0.0f);
  EXPECT_EQ(betaCdf(-1.0f, 10), 0.0f);
  EXPECT_EQ(betaCdf(1.0f, 10), 1.0f);
  // With a = 1 the distribution has the closed form 1 - (1 - x)^b, on both
  // sides of the point where the symmetry takes over.
  for (float x : {0.001f, 0.02f, 0.0833f, 0.09f, 0.3f, 0.7f, 0.999f}) {
    EXPECT_NEAR(incompleteBeta(1.0f, 10.0f, x), 1.0f - std::pow(1.0f - x, 10.0f), 2e-6f) << x;
  }
  // A shape without a closed form: I_x(2, 3) = 6x^2 - 8x^3 + 3x^4.
  for (float x : {0.1f, 0.4f, 0.8f}) {
    EXPECT_NEAR(incompleteBeta(2.0f, 3.0f, x), 6 * x * x - 8 * x * x * x + 3 * x * x * x * x, 2e-6f)
        << x;
  }
  // Outside 0 to 1 incompleteBeta answers NaN, whereas betaCdf above answers 0 for -1.
  EXPECT_TRUE(std::isnan(incompleteBeta(1.0f, 10.0f, -0.1f)));
  EXPECT_TRUE(std::isnan(incompleteBeta(1.0f, 10.0f, 1.5f)));
  EXPECT_TRUE(std::isnan(incompleteBeta(1.0f, 10.0f, NAN)));
}

TEST(PitchFunctionsTest, NoteConversions) {
  EXPECT_NEAR(midiNoteToFrequency(69.0f), 440.0f, 1e-3f);
  EXPECT_NEAR(midiNoteToFrequency(57.0f), 220.0f, 1e-3f);
  EXPECT_NEAR(frequencyToMidiNote(220.0f), 57.0f, 1e-4f);
  // A lag of 50 at 22050 Hz is 441 Hz, and 69 + 12 log2(441 / 440) is about 69.04.
  EXPECT_NEAR(lagToMidiNote(50.0f, 22050.0f), 69.04f, 0.005f);
  for (float note : {30.5f, 60.0f, 81.25f}) {
    EXPECT_NEAR(frequencyToMidiNote(midiNoteToFrequency(note)), note, 1e-4f);
  }
  // The note is rounded before the octave is removed: 60.4 goes to 60 and class 0, 60.6 to 61 and
  // class 1.
  EXPECT_EQ(pitchClassOfNote(60.4f), 0);
  EXPECT_EQ(pitchClassOfNote(60.6f), 1);
  EXPECT_EQ(pitchClassOfNote(71.0f), 11);
  EXPECT_EQ(pitchClassOfNote(NAN), -1);
}

TEST(PitchFunctionsTest, LevelsAndSmallHelpers) {
  const std::vector<float> x = {3.0f, -4.0f, 3.0f, -4.0f};
  EXPECT_NEAR(computeRms(x), std::sqrt(12.5f), 1e-6f);
  for (float rms : {0.0f, 1e-6f, 0.5f}) EXPECT_EQ(rmsWeight(0.0f, rms), 1.0f);
  // The 0.001 in both terms keeps the weight above zero in silence; the next check shows it stops
  // at 1 once the level passes the threshold.
  EXPECT_NEAR(rmsWeight(0.1f, 0.0f), 0.001f / 0.101f, 1e-7f);
  EXPECT_EQ(rmsWeight(0.1f, 0.2f), 1.0f);
  // The window divides by 8, not by 7, so its peak of 1 falls exactly on index 4.
  EXPECT_NEAR(hannWindowValue(2, 8), 0.5f, 1e-6f);
  EXPECT_NEAR(hannWindowValue(4, 8), 1.0f, 1e-6f);
  EXPECT_TRUE(std::isnan(maxOrNaN({})));
  EXPECT_EQ(maxOrNaN({1.0f, 3.0f, 2.0f}), 3.0f);
  const std::vector<float> p = {0.5f, 0.5f, 0.0f};
  const std::vector<float> q = {0.25f, 0.75f, 0.5f};
  // The last bin has p = 0 and adds nothing, which avoids 0 log 0; the other two give about 0.144.
  EXPECT_NEAR(klDivergence(p, q), 0.5f * std::log(2.0f) + 0.5f * std::log(0.5f / 0.75f), 1e-6f);
  // With a tolerance of 0 the divisor must be 32767; dividing by 32768 would give 0.99997 and
  // fail.
  EXPECT_NEAR(int16ToFloat(32767), 1.0f, 0.0f);
}

TEST(PitchFunctionsTest, DecimationIsAHalfBandAverageEndingInZero) {
  std::vector<float> frame(8);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<float>(i * i);
  // Filled with -1 so that the final 0 must have been written. The last output would need x[8],
  // one past the frame.
  std::vector<float> out(4, -1.0f);
  decimateByTwo(frame, out);
  // 0.25 x[2i] + 0.5 x[2i+1] + 0.25 x[2i+2] of i^2 is 4i^2 + 4i + 1.5.
  EXPECT_FLOAT_EQ(out[0], 1.5f);
  EXPECT_FLOAT_EQ(out[1], 9.5f);
  EXPECT_FLOAT_EQ(out[2], 25.5f);
  EXPECT_EQ(out[3], 0.0f);
}

}  // namespace
}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
