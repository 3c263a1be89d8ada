// The whole canceller where the echo path is hard: rooms whose modal tail
// rings for half a second and more (with the far end alone and with a near
// end talking over it), echo paths that jump mid-call, and a loudspeaker
// clock running fast or slow for long enough that the echo walks tens of
// milliseconds. ERLE is the capture's energy over the output's in
// the frames where the far end talks (no near end), per second; each case
// prints its curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

double Mean(const std::vector<double>& v, size_t from, size_t to) {
  return std::accumulate(v.begin() + from, v.begin() + to, 0.0) / static_cast<double>(to - from);
}

// A far-end text other than the shared ones, for the rooms whose capture
// never falls to the noise in 25 s.
constexpr char kPlantsText[] =
    "Please remember to water the plants while I am away. The tomatoes need a lot of water in "
    "summer, but the cactus on the window sill only needs a little once a week. If the cat "
    "knocks anything over, just sweep it up and do not worry about it.";

struct RoomCase {
  int rate;
  double t60;
  double steady_floor_db;  // over 5 s to the end
  const char* text = kFarEndText;
  const char* voice = "-s 170";
  unsigned room_seed = 7;
};

class EchoLongRoom : public ::testing::TestWithParam<RoomCase> {};

// 25 s of speech through a long modal room: the steady state holds its
// level to the end instead of falling away once the canceller has settled.
// The linear filter spans 36 ms of the tail; the suppressor models the rest
// with the decay the capture shows in the render's pauses.
TEST_P(EchoLongRoom, SteadyStateHoldsToTheEnd) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const RoomCase c = GetParam();
  constexpr double kSeconds = 25.0;
  const std::vector<float> render = Speech(c.rate, kSeconds, c.text, c.voice);
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = AddNoise(
      ApplyRoom(render, ModalRoomImpulseResponse(c.rate, 40, c.room_seed, c.t60), c.rate), 9, 40.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  std::string line;
  const std::vector<double> curve = ErlePerSecond(render, capture, run.output, c.rate, 0, &line);
  const double steady = FarActiveErleDb(render, capture, run.output, c.rate, 5.0, kSeconds);
  const double early = Mean(curve, 2, 5);
  const double worst = *std::min_element(curve.begin() + 5, curve.end());
  std::printf("[ erle ] %d Hz, modal room T60 %.1f s: 0-1 s %.1f, 1-3 s %.1f, 5 s-end %.1f dB, "
              "2-5 s mean %.1f, worst second after 5 s %.1f; per second%s\n",
              c.rate, c.t60, FarActiveErleDb(render, capture, run.output, c.rate, 0.0, 1.0),
              FarActiveErleDb(render, capture, run.output, c.rate, 1.0, 3.0), steady, early, worst,
              line.c_str());
  EXPECT_GE(steady, c.steady_floor_db);
  EXPECT_GE(worst, early - 6.0);
}

INSTANTIATE_TEST_SUITE_P(EchoLongRoomTest, EchoLongRoom,
                         ::testing::Values(RoomCase{16000, 0.5, 35.0}, RoomCase{48000, 0.5, 35.0},
                                           RoomCase{32000, 0.9, 28.0},
                                           RoomCase{48000, 0.9, 28.0}));

// Other voices, texts and rooms: a tail that keeps the capture in the lower
// kilohertz above the noise for the whole take, so the noise there is never
// seen; the comfort noise must not fill the suppressed echo at the level of
// the quietest capture.
INSTANTIATE_TEST_SUITE_P(
    EchoLongRoomTakesTest, EchoLongRoom,
    ::testing::Values(RoomCase{16000, 0.9, 32.0, kCommitteeText, "-v en+m3 -s 160", 21},
                      RoomCase{32000, 0.9, 32.0, kFarEndText, "-v en+f4 -s 180", 21},
                      RoomCase{48000, 0.9, 32.0, kPlantsText, "-v en-us+m1 -s 150", 3}));

struct DoubleTalkCase {
  int rate;
  double t60;
  // What reached the output of the near end while the tail was modelled with
  // the fixed decay of 0.83 per block alone (which left the far end's tail in
  // the output too): its loss in dB and its correlation with the clean near
  // end.
  double fixed_decay_loss_db;
  double fixed_decay_correlation;
};

class EchoLongRoomDoubleTalk : public ::testing::TestWithParam<DoubleTalkCase> {};

// A near end talking over the far end in a long modal room from 8 s on, once
// the room's decay is measured and the tail suppressed to its end: the near
// end keeps as much of its level and shape as it did with the short fixed
// tail, within 0.5 dB and 0.03, and the far end alone before it stays down.
TEST_P(EchoLongRoomDoubleTalk, KeepsTheNearEnd) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const DoubleTalkCase c = GetParam();
  constexpr double kSeconds = 12.0;
  constexpr double kNearendFrom = 8.0;
  const std::optional<Scene> scene = MakeSceneInRoom(
      c.rate, ModalRoomImpulseResponse(c.rate, 40, 7, c.t60), kSeconds, kNearendFrom);
  ASSERT_TRUE(scene);
  const CancellerRun run = RunCanceller(c.rate, scene->render, scene->capture);
  const Figures f = Measure(*scene, run.output);
  const double far_alone =
      FarActiveErleDb(scene->render, scene->capture, run.output, c.rate, 2.0, kNearendFrom);
  std::printf(
      "[ erle ] %d Hz, modal room T60 %.1f s: far end alone %.1f dB; double talk "
      "near-end loss %.1f dB (fixed decay %.1f), correlation %.2f (fixed decay %.2f)\n",
      c.rate, c.t60, far_alone, f.nearend_loss_db, c.fixed_decay_loss_db, f.nearend_correlation,
      c.fixed_decay_correlation);
  EXPECT_LE(f.nearend_loss_db, c.fixed_decay_loss_db + 0.5);
  EXPECT_GE(f.nearend_correlation, c.fixed_decay_correlation - 0.03);
  EXPECT_GT(far_alone, 27.0);
}

INSTANTIATE_TEST_SUITE_P(EchoLongRoomTest, EchoLongRoomDoubleTalk,
                         ::testing::Values(DoubleTalkCase{16000, 0.5, 3.6, 0.76},
                                           DoubleTalkCase{16000, 0.9, 2.3, 0.80},
                                           DoubleTalkCase{48000, 0.5, 4.2, 0.69},
                                           DoubleTalkCase{48000, 0.9, 2.5, 0.77}));

struct JumpCase {
  int rate;
  double before_ms, after_ms;
  bool room_change;
};

class EchoPathJump : public ::testing::TestWithParam<JumpCase> {};

// The echo delay jumps by 80 ms at 6 s (the loudspeaker path rerouted), with
// or without a new room: the echo is down again within a second, a second
// and a half with a new room, and stays down.
TEST_P(EchoPathJump, RecoversWithinASecond) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const JumpCase c = GetParam();
  constexpr double kSeconds = 11.0;
  constexpr double kJump = 6.0;
  const std::vector<float> render = Speech(c.rate, kSeconds);
  ASSERT_FALSE(render.empty());
  const std::vector<float> before =
      ApplyRoom(render, RoomImpulseResponse(c.rate, c.before_ms, 7), c.rate);
  const std::vector<float> after =
      ApplyRoom(render, RoomImpulseResponse(c.rate, c.after_ms, c.room_change ? 11 : 7,
                                            c.room_change ? 0.4 : 0.3),
                c.rate);
  ASSERT_EQ(before.size(), render.size());
  ASSERT_EQ(after.size(), render.size());
  std::vector<float> echo = before;
  const size_t jump = static_cast<size_t>(kJump * c.rate);
  std::copy(after.begin() + jump, after.end(), echo.begin() + jump);
  const std::vector<float> capture = AddNoise(echo, 9, 40.0);
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  // One-second windows every half second from the jump on.
  std::string line;
  double worst_after_recovery = 100.0;
  const double recovery = c.room_change ? 1.5 : 1.0;
  for (double t = kJump; t + 1.0 <= kSeconds; t += 0.5) {
    const double erle = FarActiveErleDb(render, capture, run.output, c.rate, t, t + 1.0);
    char item[32];
    std::snprintf(item, sizeof(item), " %.1f:%.0f", t, erle);
    line += item;
    if (t >= kJump + recovery - 1e-9) worst_after_recovery = std::min(worst_after_recovery, erle);
  }
  std::printf("[ erle ] %d Hz, echo delay %.0f -> %.0f ms%s at %.0f s: 2-6 s %.1f dB; ERLE per "
              "second from%s\n",
              c.rate, c.before_ms, c.after_ms, c.room_change ? " and a new room" : "", kJump,
              FarActiveErleDb(render, capture, run.output, c.rate, 2.0, kJump), line.c_str());
  EXPECT_GE(worst_after_recovery, 30.0);
}

INSTANTIATE_TEST_SUITE_P(EchoLongRoomTest, EchoPathJump,
                         ::testing::Values(JumpCase{16000, 40, 120, false},
                                           JumpCase{32000, 120, 40, false},
                                           JumpCase{48000, 120, 40, true}));

struct DriftCase {
  int rate;
  double drift;
};

class EchoLongDrift : public ::testing::TestWithParam<DriftCase> {};

// The loudspeaker's clock runs off the microphone's for 20 s with the echo
// at 60 ms: a fast clock walks the echo 40 ms earlier, towards the start of
// the aligned render, a slow one 40 ms later. Every second after the first
// two keeps the echo down.
TEST_P(EchoLongDrift, EverySecondAfterTheSecond) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const DriftCase c = GetParam();
  constexpr double kSeconds = 20.0;
  const std::vector<float> render = Speech(c.rate, kSeconds);
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = AddNoise(
      ApplyRoom(Drifted(render, c.drift), RoomImpulseResponse(c.rate, 60, 7), c.rate), 9, 40.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  std::string line;
  const std::vector<double> curve = ErlePerSecond(render, capture, run.output, c.rate, 2, &line);
  std::printf("[ erle ] %d Hz, drift %+.2f %%, echo at 60 ms: ERLE per second%s\n", c.rate,
              100.0 * c.drift, line.c_str());
  ASSERT_FALSE(curve.empty());
  EXPECT_GE(*std::min_element(curve.begin(), curve.end()), 30.0);
}

INSTANTIATE_TEST_SUITE_P(EchoLongRoomTest, EchoLongDrift,
                         ::testing::Values(DriftCase{16000, 0.002}, DriftCase{16000, -0.002},
                                           DriftCase{32000, 0.002}, DriftCase{32000, -0.001},
                                           DriftCase{48000, 0.0005}, DriftCase{48000, 0.001},
                                           DriftCase{48000, 0.002}));

}  // namespace
}  // namespace webrtcimported
