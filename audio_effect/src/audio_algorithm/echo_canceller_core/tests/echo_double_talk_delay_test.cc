// The whole canceller while a loud near end talks over a voiced far end on
// an echo path that does not move: the delay search keeps the path, so the
// linear filter stays in use and the near end keeps its level and shape.
// Over such a far end the matched filters fit the near-end speech now and
// then at a lag near no delay, and the votes they cast there built a run
// toward that earlier lag, taken two seconds into the double talk while the
// far end spoke on: the echo remover restarted and suppressed everything
// (the near end lost 5.7 dB, correlation 0.56) for six seconds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

constexpr char kDoorText[] =
    "Hold on, somebody is at the door. Yes, I can hear you now, go ahead and tell me what "
    "happened at the meeting.";

struct DelayHeldCase {
  int rate;
  double t60;
};

class EchoDoubleTalkDelay : public ::testing::TestWithParam<DelayHeldCase> {};

// 8 s of far end alone, then a near end 10 dB over the echo for 8 s, in a
// medium room with the microphone 1 m from a loudspeaker standing off the
// room's middle. While both talk the reported delay stays within 12 ms of
// where it was before, and the near end loses at most 3 dB at a correlation
// of 0.8 or more (the linear filter's output alone loses none of it).
TEST_P(EchoDoubleTalkDelay, KeepsThePathWhileBothTalk) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const DelayHeldCase c = GetParam();
  constexpr double kBefore = 8.0, kTalk = 8.0;
  const Placement at = MetreFromOffMiddle(kMediumRoom);
  const std::vector<float> h = ImageSourceRoom(c.rate, kMediumRoom, at.source, at.mic, c.t60, true);
  const std::optional<Scene> s = MakeOverTalkScene(
      c.rate, h, {kMuseumText, "-v en-gb-x-rp+f4 -s 175", kDoorText, "-v en-us-nyc+m4 -s 155"},
      kBefore, kTalk, 10.0, 25);
  ASSERT_TRUE(s);
  const std::vector<float>& nearend = s->nearend;
  const size_t start = s->nearend_start;
  const size_t end = s->render.size();
  const CancellerRun run = RunCanceller(c.rate, s->render, s->capture);
  const size_t first_frame = static_cast<size_t>(kBefore * 100);
  ASSERT_GT(run.delays.size(), first_frame);
  const int before_ms = run.delays[first_frame - 1];
  int moved_frames = 0;
  for (size_t f = first_frame; f < run.delays.size(); ++f) {
    moved_frames += std::abs(run.delays[f] - before_ms) > 12;
  }
  const double loss_db =
      10.0 * std::log10(Energy(nearend, start, end) / (Energy(run.output, start, end) + 1.0));
  const double correlation = LaggedCorrelation(nearend, run.output, start, end,
                                               static_cast<size_t>(0.025 * c.rate));
  std::printf("[ double talk ] %d Hz, T60 %.1f s: delay %d ms before, %d frames moved by more "
              "than 12 ms; near-end loss %.1f dB, correlation %.2f\n",
              c.rate, c.t60, before_ms, moved_frames, loss_db, correlation);
  EXPECT_EQ(moved_frames, 0);
  EXPECT_LE(loss_db, 3.0);
  EXPECT_GE(correlation, 0.8);
}

// The voiced far end at 48 kHz in a room of T60 0.6 s, and at 16 kHz in one
// of 0.9 s, where the run taken stayed for the rest of the double talk.
INSTANTIATE_TEST_SUITE_P(EchoDoubleTalkDelayTest, EchoDoubleTalkDelay,
                         ::testing::Values(DelayHeldCase{48000, 0.6}, DelayHeldCase{16000, 0.9}));

}  // namespace
}  // namespace webrtcimported
