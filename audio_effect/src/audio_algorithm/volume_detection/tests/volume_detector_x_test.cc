/*
 * Exercises the volume extractor through its public calls: a block goes in through process, and
 * the values it made are read back from the queue with getFrameFeatures. The expected figures
 * follow from one value per 320 samples at 16 kHz, stamped with its number times 0.02 s. The tests
 * cover single delivery, the queue limit, interleaved input, restarts and the descriptors. The
 * last one runs process and getFrameFeatures on two threads, the one pair that may overlap.
 */
#include "audio_effect/src/audio_algorithm/volume_detection/volume_detector_x.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

std::vector<Bus> PlanarBus(std::vector<float>& samples) {
  float* channels[1] = {samples.data()};
  std::vector<Bus> buses;
  buses.emplace_back("master", channels, 1, static_cast<int>(samples.size()));
  return buses;
}

// A map without feature 1 gives an empty list, because getFrameFeatures leaves the key out when
// nothing waits.
std::vector<float> Times(const FeatureMap& features) {
  std::vector<float> times;
  const auto found = features.find(1);
  if (found == features.end()) return times;
  for (const Feature& feature : found->second) times.push_back(feature.time);
  return times;
}

TEST(VolumeDetectorXTest, EachValueIsHandedOutOnceWithOneValue) {
  VolumeDetectorX detector(16000);
  std::vector<float> block(1600, 0.5f);
  std::vector<Bus> buses = PlanarBus(block);
  EXPECT_EQ(detector.process(buses), 1600);
  const FeatureMap first = detector.getFrameFeatures();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first.at(1).size(), 5u);
  for (const Feature& feature : first.at(1)) EXPECT_EQ(feature.values.size(), 1u);
  EXPECT_TRUE(detector.getFrameFeatures().empty());
  EXPECT_TRUE(detector.getOverallFeatures().empty());
}

TEST(VolumeDetectorXTest, KeepsTheFirst255ValuesBetweenReads) {
  VolumeDetectorX detector(16000);
  // 260 hops are 5 more than the queue keeps; the newest are dropped, so the last time is 255 *
  // 0.02 = 5.1 s.
  std::vector<float> block(320 * 260, 0.1f);
  std::vector<Bus> buses = PlanarBus(block);
  detector.process(buses);
  const std::vector<float> times = Times(detector.getFrameFeatures());
  ASSERT_EQ(times.size(), 255u);
  EXPECT_FLOAT_EQ(times.front(), 0.02f);
  EXPECT_FLOAT_EQ(times.back(), 0.02f * 255);
}

// Channel 0 of an interleaved bus is every channels-th sample, not the first
// samples of the array.
TEST(VolumeDetectorXTest, ReadsChannelZeroOfInterleavedBuses) {
  for (const bool loudFirst : {true, false}) {
    VolumeDetectorX detector(16000);
    // 3520 frames are 11 hops, one more than fills the 3200-sample window, so the last value sees
    // no zeros from the start. The squared weights average 0.54^2 + 0.46^2 / 2 = 0.3974 and a
    // full-scale sine has a mean square of 0.5, which gives 0.1987 / 0.2 = 0.9935.
    std::vector<float> frames(2 * 3520);
    for (size_t i = 0; i < 3520; ++i) {
      const float s = static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 16000));
      frames[2 * i] = loudFirst ? s : 0.0f;
      frames[2 * i + 1] = loudFirst ? 0.0f : s;
    }
    std::vector<Bus> buses;
    buses.emplace_back("master", frames.data(), 2, 3520);
    EXPECT_EQ(detector.process(buses), 3520);
    const FeatureMap features = detector.getFrameFeatures();
    ASSERT_EQ(features.at(1).size(), 11u);
    EXPECT_NEAR(features.at(1).back().values[0], loudFirst ? 0.9935f : 0.0f, 0.002f);
  }
}

TEST(VolumeDetectorXTest, ResetAndNewRateRestartTheStream) {
  VolumeDetectorX detector(16000);
  std::vector<float> block(640, 0.3f);
  std::vector<Bus> buses = PlanarBus(block);
  detector.process(buses);
  // Drops the two waiting values and restarts the count; without the restart the next times would
  // be 0.06 and 0.08.
  detector.reset();
  EXPECT_TRUE(detector.getFrameFeatures().empty());
  detector.process(buses);
  EXPECT_THAT(Times(detector.getFrameFeatures()), testing::ElementsAre(0.02f, 0.04f));

  // setSampleRate leaves the queue alone, but the read above has emptied it, so only the new
  // core's value is found below.
  detector.setSampleRate(32000);
  EXPECT_EQ(detector.getSampleRate(), 32000);
  detector.process(buses);  // 640 samples at 32 kHz are 320 at 16 kHz
  EXPECT_THAT(Times(detector.getFrameFeatures()), testing::ElementsAre(0.02f));

  detector.setSampleRate(0);  // no core for such a rate
  EXPECT_EQ(detector.process(buses), -1);
  EXPECT_TRUE(detector.getFrameFeatures().empty());
}

TEST(VolumeDetectorXTest, DescribesItself) {
  VolumeDetectorX detector(44100);
  EXPECT_EQ(detector.getType(), 3);
  const std::vector<FeatureDescriptor> descriptors = detector.getFeatureDescriptors();
  ASSERT_EQ(descriptors.size(), 1u);
  EXPECT_EQ(descriptors[0].type, 1);
  EXPECT_EQ(descriptors[0].sampleRate, 44100);
  EXPECT_EQ(descriptors[0].labels, "");
  EXPECT_EQ(descriptors[0].name, "volume");
  EXPECT_TRUE(detector.getParameters().empty());
}

// process and getFrameFeatures on two threads: every value arrives once, in
// order, none invented.
TEST(VolumeDetectorXThreadsTest, ProducerAndConsumerOnTwoThreads) {
  VolumeDetectorX detector(16000);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    std::vector<float> block(320, 0.2f);
    std::vector<Bus> buses = PlanarBus(block);
    for (int i = 0; i < 2000; ++i) detector.process(buses);
    done = true;
  });
  std::vector<float> times;
  while (!done) {
    const std::vector<float> got = Times(detector.getFrameFeatures());
    times.insert(times.end(), got.begin(), got.end());
  }
  producer.join();
  // Values queued between the last read in the loop and the end of the producer are still waiting
  // here.
  const std::vector<float> rest = Times(detector.getFrameFeatures());
  times.insert(times.end(), rest.begin(), rest.end());
  ASSERT_FALSE(times.empty());
  // Each of the 2000 blocks makes one value; fewer arrive if the queue fills up while the consumer
  // lags.
  EXPECT_LE(times.size(), 2000u);
  for (size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]) << i;
}

}  // namespace
}  // namespace ostrel
