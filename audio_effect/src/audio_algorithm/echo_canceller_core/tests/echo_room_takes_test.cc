// The whole canceller in long image-source rooms on far-end takes other than
// the default voice: a voice that talks on with few pauses, so that the
// room's decay is measured only in short render pauses while, at the start,
// the echo of the long tail beyond the linear filter looks like a talker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/free_decay_tracker.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

constexpr Point3 kMediumRoom{6.2, 4.9, 3.0};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Render in bursts of 60 active blocks and pauses of 200 silent ones, the
// capture's tail falling by `decay` per block in each pause; a near end is
// noted in every burst block (the verdict of a double-talk detector misled
// by the tail) from the first on, with no talker in the capture.
float DecayWithNearEndNotedThroughout(float decay) {
  FreeDecayTracker tracker;
  constexpr float kEcho = 1e9f;
  constexpr float kNoise = kEcho * 3e-5f;
  for (int burst = 0; burst < 20; ++burst) {
    for (int block = 0; block < 60; ++block) {
      tracker.NoteNearEnd();
      tracker.Update(1e9f, kEcho * (block % 2 ? 1.3f : 0.8f), 1, true);
    }
    float tail = kEcho;
    for (int block = 0; block < 200; ++block) {
      tail *= decay;
      tracker.Update(0.f, tail * (block % 2 ? 1.3f : 0.8f) + kNoise, 1, true);
    }
  }
  return tracker.Decay();
}

// Until a first decay is measured there is no long tail that a talker's
// syllables could shorten: the pauses are read although a near end is
// noted, so that a verdict misled by the unmeasured tail cannot keep the
// decay from being measured at all.
TEST(FreeDecayTrackerStartTest, MeasuresTheDecayWhileANearEndIsNotedFromTheStart) {
  for (float decay : {0.85f, 0.9f, 0.94f}) {
    SCOPED_TRACE(decay);
    EXPECT_NEAR(DecayWithNearEndNotedThroughout(decay), decay, 0.01f);
  }
}

struct TakeCase {
  int rate;
  double t60;
  double distance_m;
  // The median per-second ERLE of webrtc's legacy canceller (extended filter,
  // delay agnostic, high suppression) on the same mix over the case's last
  // seconds, and the worst of those seconds.
  double peer_median_db;
};

class EchoRoomTake : public ::testing::TestWithParam<TakeCase> {};

// 16 s of a second voice through the medium room (with its 100 Hz
// high-pass): over 8-16 s the median second is within 3 dB of the legacy
// canceller's, and no second after 5 s falls more than 12 dB below it.
TEST_P(EchoRoomTake, HoldsTheLegacyCancellersLevelSecondBySecond) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const TakeCase c = GetParam();
  constexpr double kSeconds = 16.0;
  const Point3 source{0.37 * kMediumRoom.x, 0.41 * kMediumRoom.y, 0.45 * kMediumRoom.z};
  const double k = c.distance_m / std::sqrt(0.8 * 0.8 + 0.5 * 0.5 + 0.33 * 0.33);
  const Point3 mic{source.x + 0.8 * k, source.y + 0.5 * k, source.z + 0.33 * k};
  const std::vector<float> h = ImageSourceRoom(c.rate, kMediumRoom, source, mic, c.t60);
  const std::vector<float> render =
      Speech(c.rate, kSeconds, kNearEndText, "-v en+f2 -s 150", 8000.f, "take");
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = AddNoise(ApplyRoom(render, h, c.rate), 9, 50.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  std::string line;
  const std::vector<double> curve = ErlePerSecond(render, capture, run.output, c.rate, 0, &line);
  const double median = Median(std::vector<double>(curve.begin() + 8, curve.end()));
  const double worst = *std::min_element(curve.begin() + 5, curve.end());
  std::printf("[ erle ] %d Hz, medium room T60 %.1f s at %.1f m, second voice: median of 8-16 s "
              "%.1f dB (legacy %.1f), worst second after 5 s %.1f; per second%s\n",
              c.rate, c.t60, c.distance_m, median, c.peer_median_db, worst, line.c_str());
  EXPECT_GE(median, c.peer_median_db - 3.0);
  EXPECT_GE(worst, median - 12.0);
}

INSTANTIATE_TEST_SUITE_P(EchoRoomTakesTest, EchoRoomTake,
                         ::testing::Values(TakeCase{16000, 1.2, 0.3, 28.0},
                                           TakeCase{48000, 1.2, 0.3, 29.0}));

}  // namespace
}  // namespace webrtcimported
