// The F0 extractor: its features, parameters, rate changes and reset.
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detector_x.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "audio_effect/src/audio_algorithm/f0_detection/f0_tracker.h"
#include "audio_effect/src/include/framework/extractor_factory.h"
#include "common_util/testing/allocation_counter.h"

namespace ostrel {
namespace {

std::vector<float> Tone(double hz, int rate, size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * i / rate));
  return x;
}

// Input samples until the first frame at 16 kHz.
const size_t kFrame16k = F0Tracker::planFor(16000).inputFrame;

// Runs x through the extractor as one mono block and returns the values filed under feature type
// 2, or an empty vector when no frame was completed. x is taken by value because the channel array
// needs writable pointers.
std::vector<Feature> F0Of(Extractor& extractor, std::vector<float> x) {
  float* channels[1] = {x.data()};
  std::vector<Bus> buses;
  buses.emplace_back("master", channels, 1, static_cast<int>(x.size()));
  EXPECT_EQ(extractor.process(buses), static_cast<int32_t>(x.size()));
  const FeatureMap features = extractor.getFrameFeatures();
  const auto found = features.find(2);
  return found == features.end() ? std::vector<Feature>{} : found->second;
}

// The first value needs a full frame and each later one a hop of 320 samples, so the frame plus 20
// hops gives 21 values, timed 0 to 0.40 s.
TEST(F0DetectorXTest, ReportsTheToneEvery20msThroughTheFactory) {
  const auto extractor = ExtractorFactory::createExtractor(0, 16000, 1);
  ASSERT_NE(extractor, nullptr);
  EXPECT_EQ(extractor->getType(), 0);
  const std::vector<Feature> f0 = F0Of(*extractor, Tone(220.0, 16000, kFrame16k + 20 * 320));
  ASSERT_EQ(f0.size(), 21u);
  for (size_t k = 0; k < f0.size(); ++k) {
    EXPECT_NEAR(f0[k].time, 0.02 * k, 1e-5);
    ASSERT_EQ(f0[k].values.size(), 1u);
    // The first three values fall within the tracker's delay, so only their times are checked.
    if (k >= 3) {
      EXPECT_NEAR(f0[k].values[0], 220.0f, 1.0f) << k;
    }
  }
  // F0Of has already collected the values, and they are handed out once.
  EXPECT_TRUE(extractor->getFrameFeatures().empty());
  EXPECT_TRUE(extractor->getOverallFeatures().empty());
  const std::vector<FeatureDescriptor> descriptors = extractor->getFeatureDescriptors();
  ASSERT_EQ(descriptors.size(), 1u);
  EXPECT_EQ(descriptors[0].type, 2);
  EXPECT_EQ(descriptors[0].sampleRate, 16000);
  EXPECT_EQ(descriptors[0].name, "f0");
  EXPECT_EQ(ExtractorFactory::createExtractorByName("f0_detection", 48000, 2)->getType(), 0);
}

TEST(F0DetectorXTest, TheRangeIsReportedButLimitsNothing) {
  F0DetectorX detector(16000);
  auto parameters = detector.getParameters();
  EXPECT_EQ(parameters["f0_min"], "45.000000");
  EXPECT_EQ(parameters["f0_max"], "650.000000");
  EXPECT_EQ(parameters.size(), 2u);

  // Moves the times past 0, so that a restart after the parameter change can be seen.
  F0Of(detector, Tone(220.0, 16000, 5000));
  detector.setParameter("f0_max", 100.0f);
  // An unknown name must leave the f0_max set just before it as it was.
  detector.setParameter("no_such_parameter", 3.0f);
  EXPECT_EQ(detector.getParameters()["f0_max"], "100.000000");
  // The core was rebuilt: the times start again at 0, and 220 Hz is still
  // reported although it lies above f0_max.
  const std::vector<Feature> f0 = F0Of(detector, Tone(220.0, 16000, kFrame16k + 10 * 320));
  ASSERT_EQ(f0.size(), 11u);
  EXPECT_EQ(f0[0].time, 0.0f);
  EXPECT_NEAR(f0.back().values[0], 220.0f, 1.0f);
}

TEST(F0DetectorXTest, UnsupportedRatesNeverReplaceAWorkingCore) {
  // 2^40 does not fit in 32 bits, so it checks that a wide rate is refused too.
  for (int64_t rate : {int64_t{8000}, int64_t{96000}, int64_t{0}, int64_t{1} << 40}) {
    EXPECT_EQ(ExtractorFactory::createExtractor(0, rate, 1), nullptr) << rate;
  }
  // Here the rate is supported and the channel count of 0 is what gets refused.
  EXPECT_EQ(ExtractorFactory::createExtractor(0, 44100, 0), nullptr);
  // Built directly, the object exists without a core, and process has to answer -1.
  F0DetectorX orphan(8000);
  EXPECT_FALSE(orphan.hasCore());
  std::vector<float> x(4096, 0.0f);
  float* channels[1] = {x.data()};
  std::vector<Bus> buses;
  buses.emplace_back("master", channels, 1, 4096);
  EXPECT_EQ(orphan.process(buses), -1);

  F0DetectorX detector(22050);
  // A refused rate keeps both the old core and the old reported rate.
  detector.setSampleRate(8000);
  EXPECT_TRUE(detector.hasCore());
  EXPECT_EQ(detector.getSampleRate(), 22050);
  EXPECT_NEAR(F0Of(detector, Tone(300.0, 22050, 22050)).back().values[0], 300.0f, 1.0f);
  detector.setSampleRate(48000);
  EXPECT_EQ(detector.getSampleRate(), 48000);
  // The pitch shows that the core itself changed rate: one still working at 22050 Hz would read
  // this tone as 300 x 22050 / 48000, about 138 Hz.
  EXPECT_NEAR(F0Of(detector, Tone(300.0, 48000, 48000)).back().values[0], 300.0f, 1.0f);
}

// At a rate that is halved and one that is doubled for the analysis.
TEST(F0DetectorXTest, ResetRestartsTimesAndProcessAllocatesNothing) {
  for (int rate : {44100, 16000}) {
    F0DetectorX detector(rate);
    // Leaves samples and advanced times behind for reset to clear.
    F0Of(detector, Tone(440.0, rate, 3000));
    detector.reset();
    std::vector<float> x = Tone(440.0, rate, static_cast<size_t>(rate));
    float* channels[1] = {x.data()};
    // Lives outside the loop so that its storage can be reused from block to block.
    FeatureMap kept;
    size_t allocations = 0;
    size_t frames = 0;
    float firstTime = -1.0f;
    for (size_t at = 0; at + 512 <= x.size(); at += 512) {
      channels[0] = x.data() + at;
      std::vector<Bus> buses;
      buses.emplace_back("master", channels, 1, 512);
      // Counts from here, after the bus vector has made its own allocation, and stops before
      // kept[2], which may insert an entry.
      kivo_test::AllocationCounter counter;
      detector.process(buses);
      detector.readFrameFeatures(kept);
      const size_t made = counter.stop();
      // The nine blocks starting at 0 to 4096 are a warm-up whose allocations are not counted.
      if (at > 4096) allocations += made;
      for (const Feature& f : kept[2]) {
        // Times start at 0, so a negative value marks that none has been seen yet.
        if (firstTime < 0.0f) firstTime = f.time;
        ++frames;
      }
    }
    EXPECT_EQ(firstTime, 0.0f) << rate;
    EXPECT_GT(frames, 40u) << rate;
    EXPECT_EQ(allocations, 0u) << rate;
  }
}

// process on one thread, getFrameFeatures on another: values arrive once
// each, in order (a consumer that falls 255 behind loses the newest).
TEST(F0DetectorXThreadsTest, ProducerAndConsumerOnTwoThreads) {
  F0DetectorX detector(16000);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    std::vector<float> tone = Tone(220.0, 16000, 320 * 400);
    float* channels[1] = {tone.data()};
    for (size_t at = 0; at < tone.size(); at += 320) {
      channels[0] = tone.data() + at;
      std::vector<Bus> buses;
      buses.emplace_back("master", channels, 1, 320);
      detector.process(buses);
    }
    // Set after the last process call, so the consumer keeps draining for as long as values may
    // still be produced.
    done = true;
  });
  std::vector<Feature> got;
  const auto drain = [&] {
    const FeatureMap features = detector.getFrameFeatures();
    const auto found = features.find(2);
    if (found != features.end()) got.insert(got.end(), found->second.begin(), found->second.end());
  };
  while (!done) drain();
  producer.join();
  // Collects what arrived between the loop's last drain and the end of the producer.
  drain();
  ASSERT_FALSE(got.empty());
  // One value for the first frame and one per full hop after it; this is an upper bound because a
  // slow consumer may lose some.
  EXPECT_LE(got.size(), 1u + (320 * 400 - kFrame16k) / 320);
  for (size_t k = 0; k < got.size(); ++k) {
    // Each time must still be a whole number of 20 ms hops, whichever values were lost.
    const double frame = got[k].time / 0.02;
    ASSERT_NEAR(frame, std::round(frame), 1e-3) << k;
    // Strictly rising times rule out repeats and reordering but allow gaps.
    if (k > 0) {
      ASSERT_GT(got[k].time, got[k - 1].time) << k;
    }
    // Goes by the frame number from the time, not by k, since the two part once a value is lost;
    // 2.5 leaves room for rounding below frame 3.
    if (frame > 2.5) {
      ASSERT_NEAR(got[k].values[0], 220.0f, 1.0f) << k;
    }
  }
}

}  // namespace
}  // namespace ostrel
