/*
 * Drives the detection core through its handle-slot functions, with silence and generated click
 * tracks whose event times are known. Detect covers the tests that need only the onsets of a whole
 * signal; the others hold a slot themselves to check statuses, sample forms, reset and refusals.
 * The slot is a raw pointer, so whoever creates a core here also destroys it.
 */
#include "audio_effect/src/audio_algorithm/onset_detection/onset_detection_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_effect/src/audio_algorithm/onset_detection/tests/onset_test_signals.h"

namespace {

using Pairs = std::vector<TimedValue>;

// Runs a signal through a fresh core in blocks; every onset found.
Pairs Detect(const std::vector<float>& x, int rate, size_t block = 1000, float threshold = 50.0f) {
  OnsetDetectionCore* core = nullptr;
  EXPECT_EQ(onset_detection_create(&core, rate, threshold), 0);
  Pairs all;
  Pairs out;
  for (size_t i = 0; i < x.size(); i += block) {
    const size_t n = std::min(block, x.size() - i);
    // The status is not checked, because a block shorter than a hop may rightly answer 1. Each
    // call clears out, hence the copy into all.
    onset_detection_process(&core, kivocore::span<const float>(x.data() + i, n), &out);
    all.insert(all.end(), out.begin(), out.end());
  }
  onset_detection_destroy(&core);
  return all;
}

TEST(OnsetDetectionCoreTest, FramesNeedWholeHopsAndPeakPickingThreeFrames) {
  // Three frames span 512 + 2 * 256 = 1024 samples, the one count here that reaches peak picking.
  // At 16 kHz the counts are those of the analysis itself.
  const struct {
    size_t samples;
    int16_t status;
  } cases[] = {{511, 1}, {512, 1}, {767, 1}, {1024, 0}};
  for (const auto& c : cases) {
    OnsetDetectionCore* core = nullptr;
    ASSERT_EQ(onset_detection_create(&core, 16000, 50.0f), 0);
    Pairs out;
    const std::vector<float> x(c.samples, 0.0f);
    EXPECT_EQ(onset_detection_process(&core, kivocore::span<const float>(x), &out), c.status)
        << c.samples;
    EXPECT_TRUE(out.empty());
    onset_detection_destroy(&core);
  }
}

TEST(OnsetDetectionCoreTest, SilenceHasNoOnsets) {
  EXPECT_TRUE(Detect(std::vector<float>(16000 * 3, 0.0f), 16000).empty());
}

// Every click is found once, within one 16 ms hop of its time, whatever the
// rate and the block size.
TEST(OnsetDetectionCoreTest, FindsEachClickOfAClickTrackAtItsTime) {
  // Blocks of 37 samples are far below a hop, so frames build up over many calls; 4096 samples at
  // 48 kHz are about 1365 at 16 kHz, several hops in one call.
  const struct {
    int rate;
    size_t block;
  } cases[] = {{16000, 1000}, {16000, 37}, {44100, 441}, {44100, 160}, {48000, 4096}};
  for (const auto& c : cases) {
    const onset_test::Signal track = onset_test::ClickTrack(c.rate, 5.0, 0.3, 0.45);
    const Pairs onsets = Detect(track.samples, c.rate, c.block);
    // Must stop the test on a mismatch, since the loop indexes both lists by k.
    ASSERT_EQ(onsets.size(), track.eventTimes.size()) << c.rate << " " << c.block;
    for (size_t k = 0; k < onsets.size(); ++k) {
      EXPECT_NEAR(onsets[k].first, track.eventTimes[k], 0.016) << c.rate << " click " << k;
      // 50 is Detect's default threshold, which a reported strength has to exceed.
      EXPECT_GT(onsets[k].second, 50.0f);
    }
  }
}

// Peaks closer than 0.1 s to the previous one are dropped: of two clicks
// 48 ms apart only the first is an onset; 160 ms apart both are.
TEST(OnsetDetectionCoreTest, PeaksWithinATenthOfASecondAreDropped) {
  // At 16 kHz the gaps are 768 and 2560 samples, 3 and 10 whole hops, so the second click lies on
  // the frame grid just as the first does.
  for (const double gap : {0.048, 0.16}) {
    onset_test::Signal first = onset_test::ClickTrack(16000, 4.0, 0.3, 1.0);
    const onset_test::Signal second = onset_test::ClickTrack(16000, 4.0, 0.3 + gap, 1.0);
    for (size_t i = 0; i < first.samples.size(); ++i) first.samples[i] += second.samples[i];
    const Pairs onsets = Detect(first.samples, 16000);
    const size_t perPair = gap < 0.1 ? 1 : 2;
    ASSERT_EQ(onsets.size(), first.eventTimes.size() * perPair) << gap;
    // Steps from pair to pair: with two onsets each, k = 2 is the first onset of pair 1. The
    // second of a pair is only counted.
    for (size_t k = 0; k < onsets.size(); k += perPair) {
      EXPECT_NEAR(onsets[k].first, first.eventTimes[k / perPair], 0.016) << gap;
    }
  }
}

TEST(OnsetDetectionCoreTest, ThresholdSelectsStrongPeaks) {
  const onset_test::Signal track = onset_test::ClickTrack(16000, 3.0, 0.3, 0.5);
  // The same track gives onsets at threshold 50 in the test of the sample forms below, so the
  // empty result comes from the threshold.
  EXPECT_TRUE(Detect(track.samples, 16000, 1000, 1e6f).empty());
}

TEST(OnsetDetectionCoreTest, TimesAndSampleFormsAgreeWithTheFloatForm) {
  const onset_test::Signal track = onset_test::ClickTrack(16000, 3.0, 0.3, 0.5);
  // The whole track goes in as one block, like the calls below, so that a single output list holds
  // every onset.
  const Pairs expected = Detect(track.samples, 16000, track.samples.size());
  ASSERT_FALSE(expected.empty());

  std::vector<double> asDouble(track.samples.begin(), track.samples.end());
  OnsetDetectionCore* core = nullptr;
  ASSERT_EQ(onset_detection_create(&core, 16000, 50.0f), 0);
  std::vector<float> times;
  EXPECT_EQ(onset_detection_process_times(&core, kivocore::span<const double>(asDouble), &times),
            0);
  ASSERT_EQ(times.size(), expected.size());
  // Exact equality holds because the doubles were widened from floats and convert back without
  // loss.
  for (size_t k = 0; k < times.size(); ++k) EXPECT_EQ(times[k], expected[k].first);

  // Full scale as 16-bit samples: the same onsets.
  std::vector<int16_t> asInt16(track.samples.size());
  for (size_t i = 0; i < asInt16.size(); ++i) {
    // Inverts the s / 32767 scaling up to rounding: 0.5 becomes 16384, which reads back as about
    // 0.500015.
    asInt16[i] = static_cast<int16_t>(std::lround(track.samples[i] * 32767.0f));
  }
  // Without the reset the times would run on from the first pass.
  ASSERT_EQ(onset_detection_reset(&core), 0);
  Pairs out;
  onset_detection_process(&core, kivocore::span<const int16_t>(asInt16), &out);
  ASSERT_EQ(out.size(), expected.size());
  // Only times are compared: they move in frame steps, while the rounding to 16 bits can alter a
  // strength slightly.
  for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k].first, expected[k].first);
  onset_detection_destroy(&core);
}

TEST(OnsetDetectionCoreTest, ResetRestartsTheStream) {
  const onset_test::Signal track = onset_test::ClickTrack(16000, 2.0, 0.3, 0.5);
  OnsetDetectionCore* core = nullptr;
  ASSERT_EQ(onset_detection_create(&core, 16000, 50.0f), 0);
  Pairs first;
  onset_detection_process(&core, kivocore::span<const float>(track.samples), &first);
  ASSERT_EQ(onset_detection_reset(&core), 0);
  // Reset puts a new core in the slot, so it is read through the slot again; a pointer saved
  // earlier would be stale.
  EXPECT_EQ(core->sampleRate(), 16000);
  EXPECT_EQ(core->threshold(), 50.0f);
  Pairs second;
  onset_detection_process(&core, kivocore::span<const float>(track.samples), &second);
  // Compares strengths as well as times, so running means or samples left over from the first pass
  // would show.
  EXPECT_EQ(second, first);
  onset_detection_destroy(&core);
}

TEST(OnsetDetectionCoreSlotTest, EmptyOccupiedAndRefusedSlots) {
  OnsetDetectionCore* core = nullptr;
  Pairs out;
  std::vector<float> times;
  const float x[4] = {};
  EXPECT_EQ(onset_detection_process(&core, kivocore::span<const float>(x), &out), -1);
  EXPECT_EQ(onset_detection_process_times(&core, kivocore::span<const float>(x), &times), -1);
  EXPECT_EQ(onset_detection_reset(&core), -1);
  EXPECT_EQ(onset_detection_destroy(&core), -1);
  // The refused rate leaves the slot empty; otherwise the next creation would fail as on an
  // occupied slot.
  EXPECT_EQ(onset_detection_create(&core, -44100, 50.0f), -1);
  ASSERT_EQ(onset_detection_create(&core, 44100, 50.0f), 0);
  OnsetDetectionCore* const first = core;
  // A refused creation must leave the running core in place, which the pointer comparison
  // confirms.
  EXPECT_EQ(onset_detection_create(&core, 16000, 50.0f), -1);
  EXPECT_EQ(core, first);
  EXPECT_EQ(onset_detection_process(&core, kivocore::span<const float>(), &out), 2);
  EXPECT_EQ(onset_detection_destroy(&core), 0);
  EXPECT_EQ(core, nullptr);
}

}  // namespace
