/*
 * Checks that the realtime volume effect reports its measurements and leaves the input samples
 * unchanged.
 */
#include "audio_effect/src/audio_algorithm/volume_detection/volume_detector.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

TEST(VolumeDetectorTest, MeasuresWithoutTouchingTheAudio) {
  VolumeDetector effect(16000);
  EXPECT_STREQ(effect.getName(), "volume_detection");
  std::vector<float> block(640, 1.0f);
  float* channels[1] = {block.data()};
  std::vector<Bus> buses;
  buses.emplace_back("master", channels, 1, 640);
  EXPECT_EQ(effect.process(buses), 640);
  EXPECT_EQ(effect.results().size(), 2u);
  effect.reset();  // the measurement runs on
  EXPECT_EQ(effect.process(buses), 640);
  ASSERT_EQ(effect.results().size(), 2u);
  // Each block of 640 samples makes two values and reset keeps the count, so the second block
  // starts with value 3: 3 * 0.02 = 0.06 s.
  EXPECT_FLOAT_EQ(effect.results()[0].first, 0.06f);
  for (float s : block) ASSERT_EQ(s, 1.0f);
}

}  // namespace
}  // namespace ostrel
