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

constexpr char kMuseumText[] =
    "The museum opens at nine, and the guided tour of the old ships starts at ten. Visitors may "
    "climb down into the engine room, where the brass gauges still shine, but children must "
    "hold an adult's hand on the narrow iron stairs.";
constexpr char kDoorText[] =
    "Hold on, somebody is at the door. Yes, I can hear you now, go ahead and tell me what "
    "happened at the meeting.";

struct DelayHeldCase {
  int rate;
  double t60;
};

class EchoDoubleTalkDelay : public ::testing::TestWithParam<DelayHeldCase> {};

// 8 s of far end alone, then a near end 10 dB over the echo for 8 s. While
// both talk the reported delay stays within 12 ms of where it was before,
// and the near end loses at most 3 dB at a correlation of 0.8 or more (the
// linear filter's output alone loses none of it).
TEST_P(EchoDoubleTalkDelay, KeepsThePathWhileBothTalk) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const DelayHeldCase c = GetParam();
  constexpr double kBefore = 8.0, kTalk = 8.0;
  // The loudspeaker away from the room's middle, the microphone 1 m from it
  // off the room's axes.
  const Point3 size = kMediumRoom;
  const Point3 source{0.55 * size.x, 0.36 * size.y, 0.4 * size.z};
  const double k = 1.0 / std::sqrt(0.7 * 0.7 + 0.6 * 0.6 + 0.25 * 0.25);
  const Point3 mic{source.x - 0.7 * k, source.y + 0.6 * k, source.z + 0.25 * k};
  const std::vector<float> h = ImageSourceRoom(c.rate, size, source, mic, c.t60, true);

  const std::vector<float> render =
      Speech(c.rate, kBefore + kTalk, kMuseumText, "-v en-gb-x-rp+f4 -s 175", 16384.f, "far");
  const std::vector<float> voice =
      Speech(c.rate, kTalk, kDoorText, "-v en-us-nyc+m4 -s 155", 8000.f, "near");
  ASSERT_FALSE(render.empty());
  ASSERT_FALSE(voice.empty());
  const std::vector<float> echo = AddNoise(ApplyRoom(render, h, c.rate), 25, 40.0);
  ASSERT_EQ(echo.size(), render.size());
  const size_t start = static_cast<size_t>(kBefore * c.rate);
  const size_t end = render.size();
  std::vector<float> nearend(render.size(), 0.f);
  std::copy(voice.begin(), voice.begin() + static_cast<std::ptrdiff_t>(end - start),
            nearend.begin() + static_cast<std::ptrdiff_t>(start));
  const double gain =
      std::sqrt(Energy(echo, start, end) / (Energy(nearend, start, end) + 1.0) * 10.0);
  std::vector<float> capture = echo;
  for (size_t n = 0; n < capture.size(); ++n) {
    nearend[n] = static_cast<float>(gain * nearend[n]);
    capture[n] += nearend[n];
  }

  const CancellerRun run = RunCanceller(c.rate, render, capture);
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
