// A soft far end in a clean capture: the room's tail, heard some 75-80 dB
// below full scale, is still the far end's echo, and its decay is measured
// as at any other level. Left unmeasured, the residual echo estimate falls
// by the linear filter's short decay, the tail stands above it as a talker
// would, and the double-talk detector, taking it for one, lets it through
// for as long as the far end talks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/free_decay_tracker.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

// Render in bursts of 40 active blocks and pauses of 60 silent ones; in each
// pause the capture's tail falls from the echo's block energy `echo` by
// `decay` per block (with a spread of 1 dB from block to block) over a
// noise 45 dB below the echo.
float DecayOfATailAt(float echo, float decay) {
  FreeDecayTracker tracker;
  std::mt19937 rng(5);
  std::normal_distribution<float> spread_db(0.f, 1.f);
  auto spread = [&] { return std::pow(10.f, spread_db(rng) / 10.f); };
  const float noise = echo * 3e-5f;
  for (int burst = 0; burst < 40; ++burst) {
    for (int block = 0; block < 40; ++block) tracker.Update(4.f * echo, echo * spread(), 1, true);
    float tail = echo;
    for (int block = 0; block < 60; ++block) {
      tail *= decay;
      tracker.Update(0.f, tail * spread() + noise, 1, true);
    }
  }
  return tracker.Decay();
}

// The decay is the same whatever the level: down to an echo of a 64-sample
// block energy of 1000 in the 16-bit scale (about -78 dBFS in rms), the
// level of a long room's tail behind a soft far end.
TEST(FreeDecayTrackerLevelTest, MeasuresTheDecayOfAQuietTail) {
  for (float echo : {1e9f, 1e5f, 1e3f}) {
    for (float decay : {0.9f, 0.94f}) {
      SCOPED_TRACE(::testing::Message() << "echo " << echo << ", decay " << decay);
      EXPECT_NEAR(DecayOfATailAt(echo, decay), decay, 0.01f);
    }
  }
}

struct QuietTake {
  double distance_m;
  // webrtc-audio-processing's legacy canceller (extended filter, delay
  // agnostic, high suppression) on the same mix: its median per-second ERLE
  // over 12-30 s.
  double legacy_median_db;
};

class EchoQuietFarEnd : public ::testing::TestWithParam<QuietTake> {};

// 30 s of a far end peaking at 1000 of 32767 through the medium
// image-source room (T60 1.2 s), its capture noise 50 dB under the echo: the
// median per-second ERLE over 12-30 s is within 3 dB of the legacy
// canceller's on the same mix (it was 20.4 and 15.7 dB while the tail's
// decay went unmeasured).
TEST_P(EchoQuietFarEnd, HoldsTheLongRoomsEchoDown) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const QuietTake c = GetParam();
  constexpr int kRate = 16000;
  constexpr double kSeconds = 30.0;
  const Placement at = LoudspeakerAndMicrophone(kMediumRoom, c.distance_m);
  const std::vector<float> h =
      ImageSourceRoom(kRate, kMediumRoom, at.source, at.mic, 1.2, true, 40.0);
  const std::vector<float> render =
      Speech(kRate, kSeconds, kNearEndText, "-v en+f2 -s 150", 1000.f, "quiet_take");
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = AddNoise(ApplyRoom(render, h, kRate), 9, 50.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(kRate, render, capture);
  std::string line;
  const std::vector<double> curve = ErlePerSecond(render, capture, run.output, kRate, 0, &line);
  ASSERT_GE(curve.size(), 30u);
  std::vector<double> late(curve.begin() + 12, curve.begin() + 30);
  std::sort(late.begin(), late.end());
  const double median = late[late.size() / 2];
  std::printf("[ quiet ] 16000 Hz, T60 1.2 s at %.1f m, peak 1000: median second over 12-30 s "
              "%.1f dB (legacy %.1f); per second%s\n",
              c.distance_m, median, c.legacy_median_db, line.c_str());
  EXPECT_GE(median, c.legacy_median_db - 3.0);
}

INSTANTIATE_TEST_SUITE_P(EchoQuietFarEndTest, EchoQuietFarEnd,
                         ::testing::Values(QuietTake{0.3, 30.7}, QuietTake{1.0, 20.9}));

}  // namespace
}  // namespace webrtcimported
