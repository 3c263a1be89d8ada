// The whole canceller when the echo delay jumps by 80 ms, later or earlier,
// with or without a new room, at several instants of speech takes in
// different voices: wherever the jump falls, every one-second window from a
// second after it (a second and a half with a new room) keeps the echo 30 dB
// down. Where the jump falls decides what the delay search sees next (a
// pause, a vowel that repeats across the old and the new lag, a filter
// still holding the old peak), so the table spreads the jumps over the
// takes. Each case prints when the new delay was taken and its one-second
// ERLE windows, every half second from the jump.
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

struct Take {
  const char* name;
  const char* text;
  const char* espeak_args;
};

constexpr Take kTakes[] = {
    {"take_a", kFarEndText, "-s 170"},
    {"take_b", kFarEndText, "-v en-us+f2 -s 150"},
    {"take_c", kNearEndText, "-v en-gb-scotland+m4 -s 185"},
    {"take_d", kFarEndText, "-v en+m3 -s 160"},
    {"take_e", kMuseumText, "-v en-gb-x-rp+f4 -s 175"},
    {"take_f", kPlatformText, "-v en+f3 -s 165"},
    {"take_g", kBreadText, "-v en-us+m1 -s 150"},
};

struct JumpCase {
  int rate;
  int take;
  double jump_s;
  double before_ms, after_ms;
  bool room_change;
};

// The reported delay that a direct path of delay_ms settles at (see the
// delay tests): 16 delay_ms samples of the lowest band less 32 of headroom,
// in whole 4 ms blocks.
int SettledDelayMs(double delay_ms) {
  return std::max(0, 4 * static_cast<int>(std::floor((16.0 * delay_ms - 32.0) / 64.0)));
}

class EchoDelayJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(EchoDelayJump, EchoIsDownSoonAfterTheJump) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const JumpCase c = GetParam();
  const Take& take = kTakes[c.take];
  const double seconds = c.jump_s + 4.0;
  const std::vector<float> render =
      Speech(c.rate, seconds, take.text, take.espeak_args, 16384.f, take.name);
  ASSERT_FALSE(render.empty());
  const std::vector<float> before =
      ApplyRoom(render, RoomImpulseResponse(c.rate, c.before_ms, 7), c.rate);
  const std::vector<float> after =
      ApplyRoom(render,
                RoomImpulseResponse(c.rate, c.after_ms, c.room_change ? 11 : 7,
                                    c.room_change ? 0.4 : 0.3),
                c.rate);
  ASSERT_EQ(before.size(), render.size());
  ASSERT_EQ(after.size(), render.size());
  std::vector<float> echo = before;
  const size_t jump = static_cast<size_t>(c.jump_s * c.rate);
  std::copy(after.begin() + jump, after.end(), echo.begin() + jump);
  const std::vector<float> capture = AddNoise(echo, 9, 40.0);
  const CancellerRun run = RunCanceller(c.rate, render, capture);

  const size_t jump_frame = static_cast<size_t>(c.jump_s * 100);
  double taken_s = -1.0;
  for (size_t f = jump_frame; f < run.delays.size(); ++f) {
    if (std::abs(run.delays[f] - SettledDelayMs(c.after_ms)) <= 12) {
      taken_s = static_cast<double>(f - jump_frame) / 100.0;
      break;
    }
  }
  const double recovery = c.room_change ? 1.5 : 1.0;
  std::string line;
  double worst = 100.0;
  for (double t = c.jump_s; t + 1.0 <= seconds + 1e-9; t += 0.5) {
    const double erle = FarActiveErleDb(render, capture, run.output, c.rate, t, t + 1.0);
    char item[32];
    std::snprintf(item, sizeof(item), " %+.1f:%.0f", t - c.jump_s, erle);
    line += item;
    if (t >= c.jump_s + recovery - 1e-9) worst = std::min(worst, erle);
  }
  const double before_db =
      FarActiveErleDb(render, capture, run.output, c.rate, c.jump_s - 3.0, c.jump_s);
  std::printf("[ jump ] %d Hz %s, %.0f -> %.0f ms%s at %g s: before %.1f dB, new delay taken "
              "%.2f s after, worst window %.1f dB; windows%s\n",
              c.rate, take.name, c.before_ms, c.after_ms, c.room_change ? " and a new room" : "",
              c.jump_s, before_db, taken_s, worst, line.c_str());
  EXPECT_GE(worst, 30.0);
}

// Jump instants across three takes, both ways, at every rate, with and
// without a new room; each case runs 4 s past its jump. The last two are
// jumps to a later lag where the voice repeats across the 80 ms: the filter
// that held the old path finds the new lag too while its old taps fade over
// a second, and its votes must not undo those of the filters beyond it.
// The two after them are jumps to an earlier lag where the filters beyond
// the new path's window keep finding the old path's tail for a block now and
// then: those votes must not undo the run toward the new lag. In the last
// the filter that holds both lags still has the old path's taps while its
// peak is at the new lag, and its block must not undo the run either. The
// row after it is a jump to an earlier lag where the filter finding
// the new lag lets its peak hop a pitch period earlier now and then (a low
// voice): those hops, and the blocks whose old-path witness peaks there,
// must not undo the run. The two after it are jumps to an earlier lag found
// in a burst of speech too short for the run's votes before the far end
// pauses: the new lag must be taken in the pause, not after the far end's
// next words. The three last are jumps to an earlier lag where the voice
// repeats across the 80 ms and the far end then nearly pauses: the filter
// holding both lags keeps part of the old taps and finds the new lag
// reliably a few times only, and the blocks in which it predicts most of the
// capture through the new lag while the filter beside it, holding the old
// lag only, predicts worse than nothing must complete the run before the
// pause. The one after them is a jump to a later lag found a few tenths of
// a second before the far end pauses: the filter that held the old path peaks
// at the new lag, its old taps holding its votes out, and the filter beyond
// it peaks there too; the new lag must be taken when the pause restarts the
// filters, not found again after the far end's next words. The two after it
// are jumps to a later lag where the filter that held the old path finds the
// new lag within half a second but keeps its old taps above a tenth of its
// new peak for a second, while the filter beyond it peaks at the new lag
// short of reliable: the blocks in which both peak there must count. In the
// second the filter beyond peaks elsewhere for half a second, and the votes
// of the filter holding both lags must count once its old taps fade while
// its new peak grows. The two after it are jumps to a later lag (at two
// rates and instants) where the filter beyond peaks among the new path's
// later lags for half a second, reliably at times, while its taps at the new
// lag stand nearly as high: the votes of the filter holding both lags must
// count then. The two after them are jumps to an earlier lag where the filter
// holding both lags has its peak at the new lag, above its old taps, for a
// while before it turns reliable, and the far end then nearly pauses, the old
// path's filter predicting worse than nothing: the filters must not be
// restarted then, or the new lag waits for the far end's next words. The
// two after them are jumps to a later lag where the voice repeats across the
// 80 ms and the far end pauses before a run of votes is complete: the filter
// that held the old path has voted for the new lag through the burst, no
// filter finding the old lag in between, and it and the filter beyond it
// still peak there in the pause; the new lag must be taken in the pause, not
// after the far end's next words. The last is a jump to a later lag just
// before the far end nearly pauses, the old path's filter then predicting an
// echo into a capture without one: of the filters restarted so, the one
// beyond the new path's window peaks at its window's first lags for a block
// while the new lag is found, and that vote must not undo the run toward the
// new lag.
INSTANTIATE_TEST_SUITE_P(
    EchoDelayJumpTest, EchoDelayJump,
    ::testing::Values(JumpCase{16000, 0, 10, 40, 120, false},
                      JumpCase{16000, 0, 12, 120, 40, false},
                      JumpCase{16000, 0, 14, 120, 40, false},
                      JumpCase{16000, 2, 12, 40, 120, false},
                      JumpCase{16000, 2, 21, 120, 40, false}, JumpCase{16000, 1, 8, 40, 120, true},
                      JumpCase{16000, 2, 16, 120, 40, true},
                      JumpCase{32000, 0, 10, 120, 40, false},
                      JumpCase{32000, 1, 10, 40, 120, false},
                      JumpCase{32000, 2, 12, 120, 40, false}, JumpCase{32000, 0, 8, 40, 120, true},
                      JumpCase{48000, 0, 14, 120, 40, false},
                      JumpCase{48000, 2, 12, 40, 120, false},
                      JumpCase{48000, 1, 18, 120, 40, false},
                      JumpCase{48000, 0, 21, 40, 120, true},
                      JumpCase{32000, 0, 7, 40, 120, true},
                      JumpCase{48000, 1, 6, 40, 120, false},
                      JumpCase{32000, 3, 15, 120, 40, false},
                      JumpCase{48000, 3, 15, 120, 40, false},
                      JumpCase{48000, 3, 21, 120, 40, false},
                      JumpCase{16000, 3, 21, 120, 40, false},
                      JumpCase{32000, 3, 6, 120, 40, false},
                      JumpCase{32000, 1, 15, 120, 40, false},
                      JumpCase{16000, 1, 6, 120, 40, false},
                      JumpCase{48000, 1, 6, 120, 40, false},
                      JumpCase{16000, 3, 8, 120, 40, true},
                      JumpCase{32000, 1, 12, 40, 120, false},
                      JumpCase{16000, 4, 6.5, 40, 120, false},
                      JumpCase{16000, 4, 19.5, 40, 120, false},
                      JumpCase{32000, 4, 19, 40, 120, false},
                      JumpCase{48000, 4, 21, 40, 120, false},
                      JumpCase{48000, 4, 6.5, 120, 40, false},
                      JumpCase{48000, 4, 17.5, 120, 40, false},
                      JumpCase{32000, 4, 21, 40, 120, false},
                      JumpCase{32000, 5, 20.5, 40, 120, false},
                      JumpCase{48000, 6, 15.5, 40, 120, false}));

// The other side of the jump rules: a long room whose path never moves, the
// microphone 3 m from the loudspeaker, where the filter beyond the direct
// path's window peaks at the first lags of its window (the tail of the
// earlier lags is loudest there) in the same blocks as the filter holding
// the direct path lets its peak wander to that lag. Such peaks must not make
// a delay change that lasts: from 5 s on the reported delay leaves the
// direct path's by more than 12 ms for less than a second at a time, and
// every second keeps the echo 30 dB down.
TEST(EchoDelayJumpTest, LongRoomTailIsNoJump) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  constexpr int kRate = 16000;
  constexpr double kSeconds = 20.0;
  constexpr double kDistance = 3.0;
  const Take& take = kTakes[5];
  const Point3 source{0.55 * kMediumRoom.x, 0.36 * kMediumRoom.y, 0.4 * kMediumRoom.z};
  const double k = kDistance / std::sqrt(0.7 * 0.7 + 0.6 * 0.6 + 0.25 * 0.25);
  const Point3 mic{source.x - 0.7 * k, source.y + 0.6 * k, source.z + 0.25 * k};
  const std::vector<float> h = ImageSourceRoom(kRate, kMediumRoom, source, mic, 0.6);
  const std::vector<float> render =
      Speech(kRate, kSeconds, take.text, take.espeak_args, 16384.f, take.name);
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = AddNoise(ApplyRoom(render, h, kRate), 31, 50.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(kRate, render, capture);
  const int settled = SettledDelayMs(40.0 + kDistance / 343.0 * 1000.0);
  // The longest stretch of frames from 5 s on with a delay more than 12 ms
  // from the direct path's.
  int off_frames = 0, stretch = 0;
  for (size_t f = 500; f < run.delays.size(); ++f) {
    stretch = std::abs(run.delays[f] - settled) > 12 ? stretch + 1 : 0;
    off_frames = std::max(off_frames, stretch);
  }
  std::string line;
  const std::vector<double> curve = ErlePerSecond(render, capture, run.output, kRate, 0, &line);
  const double worst = *std::min_element(curve.begin() + 5, curve.end());
  std::printf(
      "[ no jump ] longest stretch off the direct path's delay from 5 s: %d frames, worst "
      "second %.1f dB; per second%s\n",
      off_frames, worst, line.c_str());
  EXPECT_LT(off_frames, 100);
  EXPECT_GE(worst, 30.0);
}

}  // namespace
}  // namespace webrtcimported
