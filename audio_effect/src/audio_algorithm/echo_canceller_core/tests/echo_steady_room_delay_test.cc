// The whole canceller in long image-source rooms that never change, on a
// steady synthetic voice: the reported delay stays at the direct path's
// once found, and no one-second window from 5 s on falls more than 12 dB
// below their median. In such
// a room a matched filter on the unmoved path lets its peak wander into the
// tail (about 80 ms beyond the direct path here, a few seconds into the
// take) while it still predicts the capture; a delay search that took that
// peak for a jumped path lost the echo for the seconds it took to come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

struct SteadyRoom {
  int rate;
  Point3 room;
  double t60;
  double distance_m;
  // The far end's peak in the 16-bit range.
  float peak = 16384.f;
};

// The reported delay that a direct path of delay_ms settles at (see the
// delay tests): 16 delay_ms samples of the lowest band less 32 of headroom,
// in whole 4 ms blocks.
int SettledDelayMs(double delay_ms) {
  return std::max(0, 4 * static_cast<int>(std::floor((16.0 * delay_ms - 32.0) / 64.0)));
}

class EchoSteadyRoom : public ::testing::TestWithParam<SteadyRoom> {};

TEST_P(EchoSteadyRoom, KeepsTheDirectPathsDelay) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const SteadyRoom c = GetParam();
  constexpr double kSeconds = 10.0;
  constexpr double kRoomDelayMs = 40.0;
  const Placement at = LoudspeakerAndMicrophone(c.room, c.distance_m);
  const std::vector<float> h =
      ImageSourceRoom(c.rate, c.room, at.source, at.mic, c.t60, true, kRoomDelayMs);
  const std::vector<float> render =
      Speech(c.rate, kSeconds, kNearEndText, "-v en+f2 -s 150", c.peak, "steady_take");
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = AddNoise(ApplyRoom(render, h, c.rate), 9, 50.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture);

  // From 2 s on the delay stays within a block of the direct path's.
  const int expected = SettledDelayMs(kRoomDelayMs + 1000.0 * c.distance_m / 343.0);
  int farthest_ms = 0;
  double farthest_s = -1.0;
  for (size_t f = 200; f < run.delays.size(); ++f) {
    const int off = std::abs(run.delays[f] - expected);
    if (off > farthest_ms) {
      farthest_ms = off;
      farthest_s = static_cast<double>(f) / 100.0;
    }
  }
  std::string line;
  // The seconds from 5 s on, the room's long tail being learnt by then.
  std::vector<double> curve = ErlePerSecond(render, capture, run.output, c.rate, 5, &line);
  const double worst = *std::min_element(curve.begin(), curve.end());
  std::sort(curve.begin(), curve.end());
  const double median = curve[curve.size() / 2];
  std::printf("[ steady ] %d Hz, %.1f m room T60 %.1f s at %.1f m, peak %.0f: delay %d ms expected, farthest "
              "%d ms off at %.2f s; median second %.1f dB, worst %.1f; per second%s\n",
              c.rate, c.room.x, c.t60, c.distance_m, c.peak, expected, farthest_ms, farthest_s, median,
              worst, line.c_str());
  EXPECT_LE(farthest_ms, 4);
  EXPECT_GE(worst, median - 12.0);
}


INSTANTIATE_TEST_SUITE_P(EchoSteadyRoomTest, EchoSteadyRoom,
                         ::testing::Values(SteadyRoom{16000, kMediumRoom, 1.2, 0.3},
                                           SteadyRoom{48000, kMediumRoom, 0.9, 0.3},
                                           SteadyRoom{48000, kLargeRoom, 1.2, 0.3},
                                           // A soft far end: between words
                                           // only the filters beyond the
                                           // direct path's window adapt, on
                                           // the room's tail.
                                           SteadyRoom{16000, kMediumRoom, 1.2, 0.3, 2000.f}));

}  // namespace
}  // namespace webrtcimported
