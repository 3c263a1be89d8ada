/*
 * Runs the detector over a synthetic click track and checks its defaults, its onset count and that
 * the samples stay exactly as they were.
 */
#include "audio_effect/src/audio_algorithm/onset_detection/onset_detector.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio_effect/src/audio_algorithm/onset_detection/tests/onset_test_signals.h"

namespace ostrel {
namespace {

TEST(OnsetDetectorTest, DetectsWithoutTouchingTheAudio) {
  OnsetDetector effect(16000);
  EXPECT_STREQ(effect.getName(), "onset_detection");
  EXPECT_EQ(effect.getParameter("threshold").getValue(), 50.0f);
  float minimum = 0, maximum = 0;
  effect.getParameter("threshold").getRange(&minimum, &maximum);
  EXPECT_EQ(minimum, 40.0f);
  EXPECT_EQ(maximum, 200.0f);

  onset_test::Signal track = onset_test::ClickTrack(16000, 2.0, 0.3, 0.5);
  // The bus gets a pointer into track.samples, so a copy taken before process is needed to reveal
  // a write.
  const std::vector<float> original = track.samples;
  float* channels[1] = {track.samples.data()};
  std::vector<Bus> buses;
  buses.emplace_back("master", channels, 1, static_cast<int>(track.samples.size()));
  EXPECT_EQ(effect.process(buses), static_cast<int32_t>(track.samples.size()));
  EXPECT_EQ(effect.results().size(), track.eventTimes.size());
  EXPECT_EQ(track.samples, original);

  // A threshold above every strength: the rebuilt core finds nothing.
  effect.setParameter("threshold", 1e6f);
  effect.process(buses);
  // The first pass left four results (clicks at 0.3, 0.8, 1.3 and 1.8 s), so an empty list also
  // shows that they were dropped.
  EXPECT_TRUE(effect.results().empty());
}

}  // namespace
}  // namespace ostrel
