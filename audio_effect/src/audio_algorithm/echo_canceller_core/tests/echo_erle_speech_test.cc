// Echo return loss enhancement of the whole canceller on speech through
// synthetic rooms, by echo delay, sample rate, clock drift and reverberation.
// ERLE here is the capture's energy over the output's in the 10 ms frames
// where the far end talks (no near end in these scenes), the output taken
// one block (4 ms) later than the capture, since that is the canceller's
// latency. Each case prints its figures; the assertions hold a margin below
// what the canceller reaches.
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

struct DelayCase {
  int rate;
  double delay_ms;
};

class EchoErleByDelay : public ::testing::TestWithParam<DelayCase> {};

// Speech at every echo delay from none to 500 ms is cancelled alike: the
// short delays, where the direct path sits within the first block of the
// aligned render, as well as the long ones.
TEST_P(EchoErleByDelay, CancelsAtEveryDelay) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const DelayCase c = GetParam();
  constexpr double kSeconds = 8.0;
  const std::vector<float> render = Speech(c.rate, kSeconds);
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture =
      AddNoise(ApplyRoom(render, RoomImpulseResponse(c.rate, c.delay_ms, 7), c.rate), 9, 40.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  const double erle = FarActiveErleDb(render, capture, run.output, c.rate, 2.0, kSeconds);
  std::printf("[ erle ] %d Hz, echo delay %3.0f ms: ERLE %.1f dB, delay_ms %d\n", c.rate,
              c.delay_ms, erle, run.delays.back());
  EXPECT_GT(erle, 27.0);
}

std::vector<DelayCase> DelayCases() {
  std::vector<DelayCase> cases;
  for (int rate : {16000, 32000, 48000}) {
    for (double d : {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 20.0, 100.0, 500.0}) {
      cases.push_back({rate, d});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EchoErleSpeechTest, EchoErleByDelay, ::testing::ValuesIn(DelayCases()));

struct DriftCase {
  int rate;
  double drift;
  double floor_db;  // for every second from the third on
};

class EchoErleUnderDrift : public ::testing::TestWithParam<DriftCase> {};

// The loudspeaker's clock runs off the microphone's: the echo path delay
// moves by the drift, a block every 64 / drift samples, faster than the
// linear filter follows. Once the drift is seen (within the first three
// seconds) every second keeps the echo down.
TEST_P(EchoErleUnderDrift, SecondsAfterTheSecond) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const DriftCase c = GetParam();
  constexpr double kSeconds = 16.0;
  const std::vector<float> render = Speech(c.rate, kSeconds);
  ASSERT_FALSE(render.empty());
  // The direct path starts at 120 ms, so that a fast loudspeaker clock
  // still leaves 40 ms at the end.
  const std::vector<float> capture = AddNoise(
      ApplyRoom(Drifted(render, c.drift), RoomImpulseResponse(c.rate, 120, 7), c.rate), 9, 40.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  std::string line;
  const std::vector<double> curve = ErlePerSecond(render, capture, run.output, c.rate, 2, &line);
  std::printf("[ erle ] %d Hz, drift %+.1f %%: ERLE per second%s\n", c.rate, 100.0 * c.drift,
              line.c_str());
  ASSERT_GT(curve.size(), 2u);
  EXPECT_GT(*std::min_element(curve.begin() + 1, curve.end()), c.floor_db);
}

INSTANTIATE_TEST_SUITE_P(EchoErleSpeechTest, EchoErleUnderDrift,
                         ::testing::Values(DriftCase{16000, 0.001, 30.0},
                                           DriftCase{16000, -0.001, 30.0},
                                           DriftCase{16000, 0.005, 20.0},
                                           DriftCase{16000, -0.005, 20.0},
                                           DriftCase{48000, 0.001, 30.0},
                                           DriftCase{48000, -0.005, 20.0}));

class EchoErleLongRoom : public ::testing::TestWithParam<int> {};

// A room with a T60 of 0.5 s: the echo is down by the end of the first
// 1.5 s (measured over 1 to 1.5 s).
TEST_P(EchoErleLongRoom, ConvergesWithinASecondAndAHalf) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const int rate = GetParam();
  constexpr double kSeconds = 6.0;
  const std::vector<float> render = Speech(rate, kSeconds);
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture =
      AddNoise(ApplyRoom(render, RoomImpulseResponse(rate, 40, 7, 0.5), rate), 9, 40.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(rate, render, capture);
  const double early = FarActiveErleDb(render, capture, run.output, rate, 1.0, 1.5);
  std::string line;
  ErlePerSecond(render, capture, run.output, rate, 0, &line);
  std::printf("[ erle ] %d Hz, T60 0.5 s: ERLE over 1-1.5 s %.1f dB; per second%s\n", rate, early,
              line.c_str());
  EXPECT_GT(early, 25.0);
}

INSTANTIATE_TEST_SUITE_P(EchoErleSpeechTest, EchoErleLongRoom,
                         ::testing::Values(16000, 32000, 48000));

// With noise 15 dB below the echo, the output's level in frames where the
// far end talks stays within 2 dB of its level in the pauses: what
// suppression takes from the noise, comfort noise gives back, in the upper
// bands at their own level.
TEST(EchoErleSpeechTest, NoiseFloorHoldsDuringFarEndSpeech) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  for (int rate : {16000, 32000, 48000}) {
    constexpr double kSeconds = 10.0;
    const std::vector<float> render = Speech(rate, kSeconds);
    ASSERT_FALSE(render.empty());
    const std::vector<float> capture =
        AddNoise(ApplyRoom(render, RoomImpulseResponse(rate, 40, 7), rate), 9, 15.0);
    ASSERT_EQ(capture.size(), render.size());
    const CancellerRun run = RunCanceller(rate, render, capture);
    const std::vector<bool> active = FarActiveFrames(render, rate);
    const size_t frame = static_cast<size_t>(rate / 100);
    // Far silent: no render in the frame and the 100 ms before it, so that
    // the room's tail has mostly died away.
    double talk = 0.0, pause = 0.0;
    size_t talk_frames = 0, pause_frames = 0;
    for (size_t f = 300; f < active.size(); ++f) {
      const double e = Energy(run.output, f * frame, (f + 1) * frame);
      bool silent = true;
      for (size_t g = f - 10; g <= f && silent; ++g) silent = !active[g];
      if (active[f]) {
        talk += e;
        ++talk_frames;
      } else if (silent) {
        pause += e;
        ++pause_frames;
      }
    }
    ASSERT_GT(pause_frames, 20u) << rate;
    const double dip_db = 10.0 * std::log10((pause / pause_frames) / (talk / talk_frames));
    std::printf("[ erle ] %d Hz, noise 15 dB below the echo: output %.1f dB lower during far-end "
                "speech than in pauses (%zu and %zu frames)\n",
                rate, dip_db, talk_frames, pause_frames);
    EXPECT_LT(dip_db, 2.0) << rate;
  }
}

}  // namespace
}  // namespace webrtcimported
