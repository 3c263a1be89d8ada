/*
 * Checks the feature-producing detector from two sides: per-onset features drained by
 * getFrameFeatures and the sparse summary from getOverallFeatures. Most tests push a generated
 * click track through process and compare the reported times with the times the clicks were placed
 * at. Feature maps are keyed by type number, 15 for single onsets and 16 for the summary. The
 * summary function is also tested by itself on hand-written onsets, where the expected bins can be
 * worked out exactly.
 */
#include "audio_effect/src/audio_algorithm/onset_detection/onset_detector_x.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio_effect/src/audio_algorithm/onset_detection/onset_sparse_summary.h"
#include "audio_effect/src/audio_algorithm/onset_detection/tests/onset_test_signals.h"

namespace ostrel {
namespace {

using testing::ElementsAre;
using testing::Pair;

// A map without key 15 gives an empty list, so callers can compare counts without first asking
// whether anything was found.
std::vector<float> OnsetTimes(const FeatureMap& features) {
  std::vector<float> times;
  const auto found = features.find(15);
  if (found == features.end()) return times;
  for (const Feature& feature : found->second) {
    EXPECT_EQ(feature.values.size(), 1u);
    times.push_back(feature.time);
  }
  return times;
}

// The samples are taken by non-const reference because a bus is built from plain float pointers.
// process must answer with the frame count it was given.
void Feed(OnsetDetectorX& detector, std::vector<float>& samples) {
  float* channels[1] = {samples.data()};
  std::vector<Bus> buses;
  buses.emplace_back("master", channels, 1, static_cast<int>(samples.size()));
  EXPECT_EQ(detector.process(buses), static_cast<int32_t>(samples.size()));
}

TEST(OnsetDetectorXTest, EachOnsetIsHandedOutOnce) {
  OnsetDetectorX detector(16000);
  onset_test::Signal track = onset_test::ClickTrack(16000, 3.0, 0.3, 0.5);
  Feed(detector, track.samples);
  const std::vector<float> times = OnsetTimes(detector.getFrameFeatures());
  ASSERT_EQ(times.size(), track.eventTimes.size());
  // The tolerance of 0.016 s is 256 samples at 16 kHz.
  for (size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], track.eventTimes[k], 0.016);
  // The call above already took the onsets, so asking again without new audio must give a map with
  // no key at all.
  EXPECT_TRUE(detector.getFrameFeatures().empty());
  EXPECT_TRUE(detector.getOverallFeatures().empty());  // no interval
}

// Clicks only in channel 1 of an interleaved pair are not channel 0's.
TEST(OnsetDetectorXTest, ReadsChannelZeroOfInterleavedBuses) {
  const onset_test::Signal track = onset_test::ClickTrack(16000, 2.0, 0.3, 0.5);
  for (const size_t clickChannel : {0u, 1u}) {
    OnsetDetectorX detector(16000);
    std::vector<float> frames(2 * track.samples.size(), 0.0f);
    for (size_t i = 0; i < track.samples.size(); ++i) {
      // Frame i of a pair starts at index 2 * i, so sample 100 lands at 200 for channel 0 and at
      // 201 for channel 1; the other slot stays silent.
      frames[2 * i + clickChannel] = track.samples[i];
    }
    std::vector<Bus> buses;
    // The length is in frames per channel: 32000 here, although the vector holds 64000 floats.
    buses.emplace_back("master", frames.data(), 2, static_cast<int>(track.samples.size()));
    detector.process(buses);
    EXPECT_EQ(OnsetTimes(detector.getFrameFeatures()).size(),
              clickChannel == 0 ? track.eventTimes.size() : 0u);
  }
}

TEST(OnsetDetectorXTest, ParametersAreStoredAndEveryChangeRestartsTheCore) {
  OnsetDetectorX detector(16000);
  EXPECT_THAT(
      detector.getParameters(),
      testing::UnorderedElementsAre(Pair("threshold", "50.000000"), Pair("interval", "0.000000")));
  detector.setParameter("threshold", 650.0f);
  detector.setParameter("Interval", 3.0f);  // not a parameter: ignored
  EXPECT_EQ(detector.getParameters().at("threshold"), "650.000000");
  EXPECT_EQ(detector.getParameters().at("interval"), "0.000000");

  // Any call rebuilds the core: times restart and a part-filled frame is lost.
  detector.setParameter("threshold", 50.0f);
  onset_test::Signal track = onset_test::ClickTrack(16000, 1.0, 0.3, 0.5);
  Feed(detector, track.samples);
  // Without the restart the second pass would continue the clock and report its clicks near 1.3
  // and 1.8 s instead of 0.3 and 0.8 s.
  detector.setParameter("unknown", 0.0f);
  Feed(detector, track.samples);
  const std::vector<float> times = OnsetTimes(detector.getFrameFeatures());
  // Two clicks from each pass: onsets found before the restart are still handed out after it.
  ASSERT_EQ(times.size(), 4u);
  EXPECT_NEAR(times[2], times[0], 1e-6);
}

TEST(OnsetDetectorXTest, SparseSummaryKeepsTheLatestOnsetNearEachMultiple) {
  OnsetDetectorX detector(16000);
  onset_test::Signal track = onset_test::ClickTrack(16000, 3.0, 0.5, 0.5);
  Feed(detector, track.samples);
  detector.setParameter("interval", 0.5f);  // the onsets kept so far count
  const FeatureMap summary = detector.getOverallFeatures();
  ASSERT_EQ(summary.count(16), 1u);
  // The bins run up to the last onset's time: one detected a little early
  // does not reach the multiple it belongs to.
  ASSERT_GE(summary.at(16).size(), track.eventTimes.size() - 1);
  ASSERT_LE(summary.at(16).size(), track.eventTimes.size());
  for (size_t k = 0; k < summary.at(16).size(); ++k) {
    // The interval equals the click period, so entry k belongs to click k: the first, placed at
    // 0.5 s, is compared as 500 ms.
    EXPECT_NEAR(summary.at(16)[k].time, 1000.0 * track.eventTimes[k], 16.0);  // ms
  }

  // An interval that is negative or not a number turns the summary off, which shows as a missing
  // key 16. A usable interval that is merely too long keeps the key and gives it an empty list.
  detector.setParameter("interval", -1.0f);
  EXPECT_TRUE(detector.getOverallFeatures().empty());
  detector.setParameter("interval", std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(detector.getOverallFeatures().empty());
  detector.setParameter("interval", 10.0f);  // beyond the last onset: no bin
  ASSERT_EQ(detector.getOverallFeatures().count(16), 1u);
  EXPECT_TRUE(detector.getOverallFeatures().at(16).empty());
  // The interval of 10 gave key 16 just above, so the empty map here is the effect of reset.
  detector.reset();
  EXPECT_TRUE(detector.getOverallFeatures().empty());
}

// Both 0.49 and 0.51 lie near the multiple 0.5 and the later one wins, although its value 3 is
// lower than 7. The onset at 0.7 is near no multiple and is left out despite having the highest
// value. The one at 1.0 shows that a multiple equal to the last onset's time still gets its bin.
TEST(OnsetSparseSummaryTest, LatestOnsetOfEachBinInMilliseconds) {
  const std::vector<TimedValue> onsets = {{0.49f, 7.0f}, {0.51f, 3.0f}, {0.7f, 9.0f}, {1.0f, 5.0f}};
  const std::vector<Feature> summary = sparseOnsetSummary(onsets, 0.5f);
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_FLOAT_EQ(summary[0].time, 510.0f);
  EXPECT_THAT(summary[0].values, ElementsAre(3.0f));
  EXPECT_EQ(summary[0].duration, 0.0f);
  EXPECT_FLOAT_EQ(summary[1].time, 1000.0f);
  EXPECT_THAT(summary[1].values, ElementsAre(5.0f));
}

// A tiny interval over a long stream must not walk every empty bin.
TEST(OnsetSparseSummaryTest, TinyIntervalsOverLongStreamsStayCheap) {
  // One hour at this interval spans about 3.6 billion multiples, yet two onsets can fill at most
  // two bins.
  const std::vector<TimedValue> onsets = {{1.0f, 1.0f}, {3600.0f, 2.0f}};
  const std::vector<Feature> summary = sparseOnsetSummary(onsets, 1e-6f);
  EXPECT_LE(summary.size(), 2u);
}

TEST(OnsetDetectorXTest, DescribesItself) {
  OnsetDetectorX detector(48000);
  EXPECT_EQ(detector.getType(), 1);
  const std::vector<FeatureDescriptor> descriptors = detector.getFeatureDescriptors();
  ASSERT_EQ(descriptors.size(), 2u);
  // The descriptor types are the same numbers that key the feature maps in the tests above.
  EXPECT_EQ(descriptors[0].type, 15);
  EXPECT_EQ(descriptors[0].name, "onset");
  EXPECT_EQ(descriptors[1].type, 16);
  EXPECT_EQ(descriptors[1].name, "onset_detection_sparse");
  for (const FeatureDescriptor& d : descriptors) {
    EXPECT_EQ(d.sampleRate, 48000);
    EXPECT_EQ(d.labels, "");
  }
  detector.setSampleRate(16000);
  EXPECT_EQ(detector.getSampleRate(), 16000);
}

}  // namespace
}  // namespace ostrel
