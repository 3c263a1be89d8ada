// The whole canceller in a reverberator's room (sox `reverb`, T60 about a
// second) on far-end takes of other voices and texts. The reverberator damps
// its tail per sample, so at 32 and 48 kHz the room rings for 1.5 to 1.9 s
// in 0.1-2 kHz, longer than at 16 kHz: a residual estimate whose tail falls
// faster leaves the echo above it half a second after each syllable. ERLE is
// the capture's energy over the output's in the frames where the far end
// talks (no near end), per second; each case prints its curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"
#include "common_util/testing/scratch_dir.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

// x (16-bit scale) through the reverberator after 40 ms of delay, 6 dB down;
// empty when sox fails.
std::vector<float> SoxReverbRoom(const std::vector<float>& x, int rate) {
  const std::string in = kivo_test::ScratchFile("sox_room_dry.raw");
  const std::string out = kivo_test::ScratchFile("sox_room_wet.raw");
  std::vector<float> scaled(x.size());
  for (size_t n = 0; n < x.size(); ++n) scaled[n] = x[n] / 32768.f;
  WriteRaw(in, scaled);
  const std::string raw = "-t f32 -r " + std::to_string(rate) + " -c 1 ";
  if (!Run("sox " + raw + "'" + in + "' " + raw + "'" + out +
           "' gain -6 delay 0.04 reverb 58 50 100")) {
    return {};
  }
  std::vector<float> y = ReadRaw(out);
  if (y.size() < x.size()) return {};
  y.resize(x.size());
  for (float& v : y) v *= 32768.f;
  return y;
}

struct SoxRoomCase {
  int rate;
  const char* text;
  const char* voice;
};

class EchoSoxReverbRoom : public ::testing::TestWithParam<SoxRoomCase> {};

// 25 s of speech, noise 40 dB under the echo: the steady state from 5 s to
// the end reaches 28 dB and no second after 5 s falls more than 6 dB under
// the mean of 2-5 s, nor more than 12 dB under the median second of 12 s to
// the end (a 2-5 s mean that sags itself would let a hole pass the first).
TEST_P(EchoSoxReverbRoom, NoSecondFallsIntoAHole) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const SoxRoomCase c = GetParam();
  constexpr double kSeconds = 25.0;
  const std::vector<float> render = Speech(c.rate, kSeconds, c.text, c.voice);
  ASSERT_FALSE(render.empty());
  const std::vector<float> room = SoxReverbRoom(render, c.rate);
  ASSERT_EQ(room.size(), render.size());
  const std::vector<float> capture = AddNoise(room, 9, 40.0);
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  std::string line;
  const std::vector<double> curve = ErlePerSecond(render, capture, run.output, c.rate, 0, &line);
  ASSERT_GE(curve.size(), 13u);
  const double steady = FarActiveErleDb(render, capture, run.output, c.rate, 5.0, kSeconds);
  const double early = std::accumulate(curve.begin() + 2, curve.begin() + 5, 0.0) / 3.0;
  const double worst = *std::min_element(curve.begin() + 5, curve.end());
  std::vector<double> late(curve.begin() + 12, curve.end());
  std::nth_element(late.begin(), late.begin() + late.size() / 2, late.end());
  const double late_median = late[late.size() / 2];
  std::printf(
      "[ erle ] %d Hz, sox reverb room, %s: 5 s-end %.1f dB, 2-5 s mean %.1f, 12 s-end "
      "median %.1f, worst second after 5 s %.1f; per second%s\n",
      c.rate, c.voice, steady, early, late_median, worst, line.c_str());
  EXPECT_GE(steady, 28.0);
  EXPECT_GE(worst, early - 6.0);
  EXPECT_GE(worst, late_median - 12.0);
}

INSTANTIATE_TEST_SUITE_P(EchoSoxReverbRoomTest, EchoSoxReverbRoom,
                         ::testing::Values(SoxRoomCase{32000, kFarEndText, "-v en+f4 -s 180"},
                                           SoxRoomCase{48000, kFarEndText, "-v en+f4 -s 180"},
                                           SoxRoomCase{32000, kNearEndText, "-s 170"},
                                           SoxRoomCase{48000, kNearEndText, "-s 170"},
                                           SoxRoomCase{48000, kCommitteeText, "-v en+m3 -s 160"}));

}  // namespace
}  // namespace webrtcimported
