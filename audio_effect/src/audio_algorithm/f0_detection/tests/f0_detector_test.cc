// The F0 detector effect: its name and parameters, and that it measures
// without touching the audio.
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ostrel {
namespace {

TEST(F0DetectorTest, MeasuresChannelZeroAndLeavesTheAudio) {
  F0Detector effect(16000);
  EXPECT_STREQ(effect.getName(), "f0_detection");
  EXPECT_EQ(effect.getParameter("f0_min").getValue(), 40.0f);
  EXPECT_EQ(effect.getParameter("f0_max").getValue(), 650.0f);
  // The range is the default alone; values are stored as given.
  effect.setParameter("f0_max", 5000.0f);
  EXPECT_EQ(effect.getParameter("f0_max").getValue(), 5000.0f);

  std::vector<float> x(16000);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 250.0 * i / 16000));
  const std::vector<float> original = x;
  float* channels[1] = {x.data()};
  std::vector<Bus> buses;
  buses.emplace_back("master", channels, 1, static_cast<int>(x.size()));
  EXPECT_EQ(effect.process(buses), 16000);
  EXPECT_EQ(x, original);
  ASSERT_GT(effect.results().size(), 40u);
  EXPECT_NEAR(effect.results().back().second, 250.0f, 1.0f);

  F0Detector refused(8000);
  EXPECT_EQ(refused.process(buses), -1);
}

}  // namespace
}  // namespace ostrel
