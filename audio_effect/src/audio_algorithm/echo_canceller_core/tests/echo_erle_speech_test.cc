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
#include <utility>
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

class EchoErleQuietCapture : public ::testing::TestWithParam<DelayCase> {};

// With the capture's own noise 70 dB below the echo and a far end that leaves
// 200 ms between words (so that the comfort noise settles on that noise, not
// on a tail), the echo is down by 50 dB and more at short and long delays
// alike, from 3 s on.
TEST_P(EchoErleQuietCapture, CancelsFiftyDecibels) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const DelayCase c = GetParam();
  constexpr double kSeconds = 8.0;
  const std::vector<float> render =
      Speech(c.rate, kSeconds, kFarEndText, "-s 170 -g 20", 16384.f, "paced");
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture =
      AddNoise(ApplyRoom(render, RoomImpulseResponse(c.rate, c.delay_ms, 7), c.rate), 9, 70.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  const double erle = FarActiveErleDb(render, capture, run.output, c.rate, 3.0, kSeconds);
  std::printf("[ erle ] %d Hz, echo delay %3.0f ms, capture noise 70 dB down: ERLE %.1f dB\n",
              c.rate, c.delay_ms, erle);
  EXPECT_GT(erle, 50.0);
}

INSTANTIATE_TEST_SUITE_P(EchoErleSpeechTest, EchoErleQuietCapture,
                         ::testing::Values(DelayCase{16000, 0.0}, DelayCase{32000, 3.0},
                                           DelayCase{48000, 20.0}, DelayCase{16000, 500.0}));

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

struct NoiseCase {
  int rate;
  bool fan;  // else white
};

class EchoNoiseFloor : public ::testing::TestWithParam<NoiseCase> {};

// With noise 15 dB below the echo, white or a fan's (most of it below
// 500 Hz), the output's level in frames where the far end talks stays within
// 2 dB of its level in the pauses, and within 3 dB in every band: what
// suppression takes from the noise, comfort noise gives back, in the upper
// bands at their own level, and in the low band at the fan's, far above the
// level the noise estimate starts from.
TEST_P(EchoNoiseFloor, HoldsDuringFarEndSpeechInEveryBand) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const NoiseCase c = GetParam();
  constexpr double kSeconds = 10.0;
  const std::vector<float> render = Speech(c.rate, kSeconds);
  ASSERT_FALSE(render.empty());
  const std::vector<float> echo = ApplyRoom(render, RoomImpulseResponse(c.rate, 40, 7), c.rate);
  ASSERT_EQ(echo.size(), render.size());
  const std::vector<float> capture =
      c.fan ? AddScaledNoise(echo, FanNoise(echo.size(), c.rate, 9), 15.0)
            : AddNoise(echo, 9, 15.0);
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  const std::vector<bool> active = FarActiveFrames(render, c.rate);
  const size_t frame = static_cast<size_t>(c.rate / 100);
  std::vector<std::pair<double, double>> bands = {
      {0, 500}, {500, 1000}, {1000, 2000}, {2000, 4000}, {4000, 8000}};
  if (c.rate > 16000) bands.push_back({8000, c.rate / 2.0});
  std::string line;
  // The whole band first, then each band: the output's level during far-end
  // speech less its level in far-silent frames (no render in the frame and
  // the 100 ms before it, so that the room's tail has mostly died away), from
  // 4 s on, when the comfort noise's quiet start-up estimate has handed over.
  bands.insert(bands.begin(), {0, c.rate / 2.0});
  for (size_t b = 0; b < bands.size(); ++b) {
    const std::vector<float> out = BandOf(run.output, c.rate, bands[b].first, bands[b].second);
    double talk = 0.0, pause = 0.0;
    size_t talk_frames = 0, pause_frames = 0;
    for (size_t f = 400; f < active.size(); ++f) {
      const double e = Energy(out, f * frame, (f + 1) * frame);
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
    ASSERT_GT(pause_frames, 20u);
    const double change_db = 10.0 * std::log10((talk / talk_frames) / (pause / pause_frames));
    char item[48];
    std::snprintf(item, sizeof(item), " %.0f-%.0f Hz %+.1f", bands[b].first, bands[b].second,
                  change_db);
    line += item;
    EXPECT_LT(std::fabs(change_db), b == 0 ? 2.0 : 3.0)
        << bands[b].first << "-" << bands[b].second << " Hz";
  }
  std::printf(
      "[ erle ] %d Hz, %s noise 15 dB below the echo: output level during far-end "
      "speech against the pauses, dB:%s\n",
      c.rate, c.fan ? "fan" : "white", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(EchoErleSpeechTest, EchoNoiseFloor,
                         ::testing::Values(NoiseCase{16000, false}, NoiseCase{32000, false},
                                           NoiseCase{48000, false}, NoiseCase{16000, true},
                                           NoiseCase{32000, true}, NoiseCase{48000, true}));

}  // namespace
}  // namespace webrtcimported
