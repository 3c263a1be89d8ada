// The stream pitch tracker: its delay, its frame and time bookkeeping, its
// fallback, its refusals, and the tracking records it is built on.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "music_dsp/instruments/pitch/pitch_candidate_tracking.h"
#include "music_dsp/instruments/pitch/pitch_tracker_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {
namespace {

std::vector<float> Tone(double hz, double rate, size_t n, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] =
        static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  }
  return x;
}

// Sets the rate of the incoming samples, before any decimation. The defaults left in place (frame
// 2048, hop 512, history 3) fix the frame counts and delays expected below.
PitchDetectorConfig ConfigAt(int32_t rate) {
  PitchDetectorConfig config = defaultPitchDetectorConfig();
  config.sampleRate = rate;
  return config;
}

TEST(PitchTrackerStateTest, ASteadyToneIsReportedThreeFramesLate) {
  for (int32_t rate : {22050, 44100}) {
    PitchTrackerState tracker(ConfigAt(rate));
    // One full frame plus nine hops gives ten results. The first three, as many as historyFrames,
    // carry -1 for no pitch yet.
    const std::vector<float> tone = Tone(440.0, rate, 2048 + 9 * 512);
    std::vector<TimedPitch> times;
    tracker.pushSamplesWithTimes(tone, &times);
    ASSERT_EQ(times.size(), 10u) << rate;
    for (size_t k = 0; k < times.size(); ++k) {
      if (k < 3) {
        EXPECT_EQ(times[k].second, -1.0f) << rate << " frame " << k;
      } else {
        EXPECT_NEAR(times[k].second, 69.0f, 0.05f) << rate << " frame " << k;
      }
      // The time step is the hop at the analysis rate: 512 / 44100 s at 44.1 kHz.
      EXPECT_NEAR(times[k].first, k * 512.0 / rate, 1e-6) << rate;
    }
    EXPECT_EQ(tracker.decimates(), rate == 44100);
    EXPECT_EQ(tracker.analysisFrameSize(), rate == 44100 ? 1024u : 2048u);
  }
}

TEST(PitchTrackerStateTest, FramesFollowTheHopWhateverTheBlockSize) {
  PitchTrackerState tracker(ConfigAt(22050));
  const std::vector<float> tone = Tone(300.0, 22050, 256 * 16);
  std::vector<TimedPitch> times;
  std::vector<size_t> framesAfterCall;
  // 2048 samples fill the first frame after eight blocks of 256, and each further hop of 512 takes
  // two blocks, which makes 1 + 2048 / 512 = 5 frames in all.
  for (size_t call = 0; call < 16; ++call) {
    tracker.pushSamplesWithTimes(kivocore::span<const float>(tone).subspan(256 * call, 256),
                                 &times);
    framesAfterCall.push_back(times.size());
  }
  // The first frame during the eighth call, then one in every second call.
  const std::vector<size_t> expected = {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5};
  EXPECT_EQ(framesAfterCall, expected);

  // A count of -1 is one frame.
  PitchTrackerState whole(ConfigAt(22050));
  EXPECT_EQ(whole.pushSamples(tone.data(), -1), -1.0f);
  std::vector<TimedPitch> one;
  // After a full frame the next result needs 512 new samples: 511 give none, and the single sample
  // pushed next completes the hop.
  whole.pushSamplesWithTimes(kivocore::span<const float>(tone).first(511), &one);
  EXPECT_TRUE(one.empty());
  whole.pushSamplesWithTimes(kivocore::span<const float>(tone).first(1), &one);
  EXPECT_EQ(one.size(), 1u);
}

TEST(PitchTrackerStateTest, FallbackReportsTheRawCandidateDuringTheDelay) {
  PitchDetectorConfig config = ConfigAt(22050);
  // Same delay as without the fallback, but the first three frames now carry a pitch where they
  // would have carried -1.
  config.fallbackMode = 1;
  PitchTrackerState tracker(config);
  const std::vector<float> tone = Tone(440.0, 22050, 2048 + 4 * 512);
  std::vector<TimedPitch> times;
  tracker.pushSamplesWithTimes(tone, &times);
  ASSERT_EQ(times.size(), 5u);
  for (const TimedPitch& t : times) EXPECT_NEAR(t.second, 69.0f, 0.05f);
}

TEST(PitchTrackerStateTest, ConstructorsAndRefusals) {
  EXPECT_THROW(PitchTrackerState(ConfigAt(8000)), std::logic_error);
  EXPECT_THROW(makePitchTrackerState(ConfigAt(96000)), std::logic_error);
  // A negative rate must be refused as it is; losing its sign would turn it into the accepted
  // 44100.
  EXPECT_THROW(makePitchTrackerState(ConfigAt(-44100)), std::logic_error);
  PitchDetectorConfig bad = ConfigAt(16000);
  bad.hopSize = 0;
  // The braces matter: written as PitchTrackerState(bad); the statement would declare a new
  // variable called bad instead of constructing from the config.
  EXPECT_THROW(PitchTrackerState{bad}, std::invalid_argument);
  bad.hopSize = 4096;
  EXPECT_THROW(PitchTrackerState{bad}, std::invalid_argument);
  bad = ConfigAt(16000);
  bad.historyFrames = 1u << 30;
  // Expecting invalid_argument means the size is refused by a check; a failed allocation would
  // throw another type and not pass.
  EXPECT_THROW(PitchTrackerState{bad}, std::invalid_argument);

  // The engines' form: their own frame, fallback 0, times in quarter frames.
  PitchTrackerState engine(1024, ConfigAt(48000), 0);
  // frameSize and timeStep count input samples (1024 / 4 = 256), while the analysis frame and rate
  // are those after decimation: 512 samples at 24000 Hz.
  EXPECT_EQ(engine.frameSize(), 1024u);
  EXPECT_EQ(engine.analysisFrameSize(), 512u);
  EXPECT_EQ(engine.timeStep(), 256u);
  EXPECT_EQ(engine.analysisConfig().sampleRate, 24000);
  // One following another's analysis runs undecimated at its rate.
  PitchTrackerState follower(PitchTrackerState::AtAnalysisRateOf{engine});
  EXPECT_EQ(follower.frameSize(), 512u);
  EXPECT_FALSE(follower.decimates());
  EXPECT_EQ(follower.analysisConfig().sampleRate, 24000);
  const std::vector<float> tone = Tone(440.0, 24000, 512);
  float tracked = -1.0f;
  // Repeating one frame stands in for a steady tone. Five calls are enough to get past the three
  // frames of delay.
  for (int k = 0; k < 5; ++k) tracked = follower.analyseFrame(tone);
  EXPECT_NEAR(tracked, 69.0f, 0.05f);
  // A span shorter than the analysis frame of 512 answers -1, even though the tracker was
  // reporting a pitch just before.
  EXPECT_EQ(follower.analyseFrame(kivocore::span<const float>(tone).first(100)), -1.0f);
}

TEST(PitchTrackerStateTest, ResetStartsTheDelayAgainAndBadSamplesStayInTheirFrames) {
  PitchTrackerState tracker(ConfigAt(16000));
  const std::vector<float> tone = Tone(220.0, 16000, 2048 + 9 * 512);
  EXPECT_NEAR(tracker.pushSamples(tone), 57.0f, 0.05f);
  tracker.reset();
  EXPECT_EQ(tracker.lastPitch(), -1.0f);
  std::vector<TimedPitch> times;
  tracker.pushSamplesWithTimes(tone, &times);
  ASSERT_EQ(times.size(), 10u);
  EXPECT_EQ(times[2].second, -1.0f);
  EXPECT_NEAR(times[3].second, 57.0f, 0.05f);
  EXPECT_NEAR(times[0].first, 0.0f, 1e-6f);  // the counter was never counted without times

  // Samples that are not finite count as silence; once they have left the
  // frame the tone is reported again.
  std::vector<float> spoiled = tone;
  // 1e30 is itself finite, but its square overflows a float, so it tests the energy sums as well
  // as the plain check for NaN.
  for (size_t i = 3000; i < 3100; ++i) spoiled[i] = i % 2 ? NAN : 1e30f;
  times.clear();
  tracker.pushSamplesWithTimes(spoiled, &times);
  tracker.pushSamplesWithTimes(tone, &times);
  // The tracker already held the last 1536 samples of the first pass.
  ASSERT_EQ(times.size(), 26u);
  for (const TimedPitch& t : times) EXPECT_TRUE(std::isfinite(t.second));
  EXPECT_NEAR(times.back().second, 57.0f, 0.05f);
}

TEST(PitchTrackerStateTest, SteadyStateAnalysisAllocatesNothing) {
  PitchTrackerState tracker(ConfigAt(44100));
  const std::vector<float> tone = Tone(330.0, 44100, 44100);
  std::vector<TimedPitch> times;
  // Room for 200 results keeps the vector from growing while allocations are counted; 44100
  // samples give 83 frames. The first 4096 samples are pushed beforehand so that any first-use
  // allocation falls outside the count.
  times.reserve(200);
  tracker.pushSamplesWithTimes(kivocore::span<const float>(tone).first(4096), &times);
  kivo_test::AllocationCounter counter;
  tracker.pushSamplesWithTimes(kivocore::span<const float>(tone).subspan(4096), &times);
  EXPECT_EQ(counter.stop(), 0u);
  EXPECT_GT(times.size(), 40u);
}

using Detection::Entry;
using Detection::ProbaState;
using Detection::RingIndex;

TEST(PitchCandidateTrackingTest, AJumpBeyondTheMaximumStepStartsANewPath) {
  const PitchDetectorConfig config = defaultPitchDetectorConfig();
  ProbaState prev(config);
  // The fields are score, pitch, voiced, previousPitch and previousVoiced. A score of 1 for the
  // predecessor leaves just the transition factor in the results below.
  prev.voiced.add({1.0f, 60.0f, true, 60.0f, false});
  for (float step : {2.5f, 3.0f}) {
    Entry e{0.5f, 60.0f + step, true, 0.0f, false};
    prev.linkToBestPredecessor(e);
    // Both steps exceed maxPitchStep of 2.1, so the entry gets the floor, 1e-7 * 0.5 = 5e-8, and
    // names its own pitch as its predecessor.
    EXPECT_FLOAT_EQ(e.score, config.transitionFloor * 0.5f);
    EXPECT_EQ(e.previousPitch, 60.0f + step);
    EXPECT_FALSE(e.previousVoiced);
  }
  Entry near{0.5f, 61.0f, true, 0.0f, false};
  prev.linkToBestPredecessor(near);
  // The weight falls linearly with the step, (2.1 - 1) / 2.1 = 0.524, and 0.99 is the chance of
  // staying voiced, 1 - voicingSwitchProbability. The result is about 0.259.
  EXPECT_FLOAT_EQ(near.score, 0.5f * (1.1f / 2.1f) * 0.99f);
  EXPECT_EQ(near.previousPitch, 60.0f);
  EXPECT_TRUE(near.previousVoiced);
}

TEST(PitchCandidateTrackingTest, UnvoicedContinuationsAreSortedAndMergedPerThirdSemitone) {
  const PitchDetectorConfig config = defaultPitchDetectorConfig();
  ProbaState prev(config);
  // Added out of pitch order, so the ascending order of out has to come from unvoicedSuccessors.
  prev.voiced.add({0.2f, 62.0f, true, 62.0f, false});
  prev.voiced.add({0.3f, 60.05f, true, 60.05f, false});
  prev.voiced.add({0.4f, 60.1f, true, 60.1f, false});      // same cell as 60.05, stronger
  prev.unvoiced.add({1e-10f, 50.0f, false, 50.0f, true});  // too weak to continue
  Detection::EntryList out;
  prev.unvoicedSuccessors(0.5f, out);
  // 60.05 and 60.1 both round to 180 thirds of a semitone and become one entry, which keeps the
  // pitch and score of the stronger. The weak one would score at most 5e-11, below the default
  // minUnvoicedScore of 1e-10.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].pitch, 60.1f);
  // Leaving the voiced state costs the switch probability of 0.01, so the score is 0.4 * 0.01 *
  // 0.5 = 0.002.
  EXPECT_FLOAT_EQ(out[0].score, 0.4f * 0.01f * 0.5f);
  EXPECT_TRUE(out[0].previousVoiced);
  EXPECT_FALSE(out[0].voiced);
  EXPECT_EQ(out[1].pitch, 62.0f);
}

TEST(PitchCandidateTrackingTest, OnlySixtyFourCandidatesEnterButAllCountInTheMass) {
  const PitchDetectorConfig config = defaultPitchDetectorConfig();
  // The ring holds one record more than the history: the current frame and the three before it.
  // With the position at 0, back(1) is slot 3.
  std::vector<ProbaState> ring(config.historyFrames + 1, ProbaState(config));
  RingIndex index(static_cast<int32_t>(ring.size()));
  // The previous frame holds one voiced hypothesis, so the unvoiced share
  // of this one shows the mass of all its candidates.
  ring[static_cast<size_t>(index.back(1))].voiced.add({1.0f, 40.0f, true, 40.0f, false});
  std::vector<float> pitches;
  std::vector<float> probabilities;
  for (int i = 0; i < 70; ++i) {
    pitches.push_back(60.0f + 0.5f * static_cast<float>(i));
    probabilities.push_back(0.01f);
  }
  // The history is not yet full, so -1 comes back. The frame is written to slot 0 before the
  // position moves on to 1.
  EXPECT_EQ(Detection::trackCandidates(ring, index, config, pitches, probabilities), -1.0f);
  EXPECT_EQ(index.position, 1);
  const ProbaState& cur = ring[0];
  EXPECT_EQ(cur.voiced.size(), 64u);
  ASSERT_EQ(cur.unvoiced.size(), 1u);
  // Normalised together: the unvoiced entry's share against the voiced ones
  // gives back x = (1 - 70 * 0.009) / 200 / 2.
  float voicedTotal = 0.0f;
  for (const Entry& e : cur.voiced) voicedTotal += e.score;
  // 0.009 is 0.01 times the voicedPrior of 0.9. The candidates start 20 semitones above the
  // predecessor at 40, so each gets just the floor.
  const float rawVoiced = 64 * 0.009f * config.transitionFloor;  // no predecessor near
  const float x = cur.unvoiced[0].score / voicedTotal * rawVoiced / 0.01f;
  // The ratio cancels the normalisation, and 0.01 is the switch probability. Counting 70
  // candidates gives 0.37 / 400 = 0.000925; counting the 64 that were kept would give 0.00106, far
  // outside the tolerance.
  EXPECT_NEAR(x, (1.0f - 70 * 0.009f) / 400.0f, 1e-6f);
}

TEST(PitchCandidateTrackingTest, RingIndexWrapsBothWays) {
  RingIndex index(4);
  EXPECT_EQ(index.back(1), 3);
  // 5 steps in a ring of 4 end at 1. Going back 3 from there is -2, which must wrap to 2, since %
  // in C++ would leave it negative.
  index.advance(5);
  EXPECT_EQ(index.position, 1);
  EXPECT_EQ(index.back(1), 0);
  EXPECT_EQ(index.back(3), 2);
}

}  // namespace
}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
