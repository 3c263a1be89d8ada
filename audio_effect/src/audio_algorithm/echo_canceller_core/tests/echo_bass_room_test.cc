// The whole canceller in image-source rooms that keep their bass (no 100 Hz
// high-pass after the room, as a loudspeaker with real bass gives it): the
// lowest bands, whose echo rings on past the linear filter's span, are
// cancelled as deeply as the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

// What the microphone 1 m from the loudspeaker in the medium room hears of
// render, without the high-pass, with noise 40 dB under the echo.
std::vector<float> BassRoomCapture(int rate, double t60, const std::vector<float>& render) {
  const Placement at = LoudspeakerAndMicrophone(kMediumRoom, 1.0);
  const std::vector<float> h = ImageSourceRoom(rate, kMediumRoom, at.source, at.mic, t60, false);
  return AddNoise(ApplyRoom(render, h, rate), 9, 40.0);
}

struct BassCase {
  int rate;
  double t60;
  double min_low_db;        // 0-100 and 100-250 Hz
  double min_broadband_db;  // the whole band
};

class EchoInBassRoom : public ::testing::TestWithParam<BassCase> {};

// Far-end speech for 8 s through the medium room at 1 m without the
// high-pass; the ERLE of each band over the far-active frames from 4 s on.
TEST_P(EchoInBassRoom, CancelsTheLowBandsAsDeeplyAsTheRest) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const BassCase c = GetParam();
  constexpr double kSeconds = 8.0, kFrom = 4.0;
  const std::vector<float> render = Speech(c.rate, kSeconds);
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = BassRoomCapture(c.rate, c.t60, render);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  const double edges[] = {0.0, 100.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0};
  std::vector<double> band_db;
  char line[256] = "";
  for (size_t b = 0; b + 1 < sizeof(edges) / sizeof(edges[0]); ++b) {
    const std::vector<float> in = BandOf(capture, c.rate, edges[b], edges[b + 1]);
    const std::vector<float> out = BandOf(run.output, c.rate, edges[b], edges[b + 1]);
    band_db.push_back(FarActiveErleDb(render, in, out, c.rate, kFrom, kSeconds));
    std::snprintf(line + std::strlen(line), sizeof(line) - std::strlen(line), " %.1f",
                  band_db.back());
  }
  const double broadband = FarActiveErleDb(render, capture, run.output, c.rate, kFrom, kSeconds);
  std::printf("[ erle ] %d Hz, room T60 %.1f s without high-pass: %.1f dB; by band%s\n", c.rate,
              c.t60, broadband, line);
  EXPECT_GE(band_db[0], c.min_low_db);
  EXPECT_GE(band_db[1], c.min_low_db);
  EXPECT_GE(broadband, c.min_broadband_db);
}

INSTANTIATE_TEST_SUITE_P(EchoBassRoomTest, EchoInBassRoom,
                         ::testing::Values(BassCase{16000, 0.4, 30.0, 30.0},
                                           BassCase{16000, 0.9, 15.0, 15.0},
                                           BassCase{32000, 0.4, 30.0, 30.0},
                                           BassCase{48000, 0.4, 30.0, 30.0}));

// Far-end takes other than the default one, in the long rooms: a slow male
// voice on another text, the near-end text in a Scottish voice, a female
// voice on the default text, and the default take itself at 16 and 32 kHz.
constexpr char kOtherFarEndText[] =
    "Bright morning light fell across the valley as the old train rolled slowly into the "
    "station. Nobody on the platform said a word, but everybody knew the long winter was "
    "finally over.";

struct BassTakeCase {
  const char* name;
  const char* text;
  const char* espeak_args;
  int rate;
  double t60;
  double min_lowest_db;         // 0-100 Hz over 4-8 s
  double min_lowest_second_db;  // 0-100 Hz, every second from 4 s
  double min_broadband_db;
};

class EchoInLongBassRoom : public ::testing::TestWithParam<BassTakeCase> {};

// In long rooms the lowest bins' echo rings on through the render's pauses
// and the linear filter may not become usable at all: 0-100 Hz is held down
// in every second, not only on average.
TEST_P(EchoInLongBassRoom, HoldsTheLowestBandInEverySecond) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const BassTakeCase c = GetParam();
  constexpr double kSeconds = 8.0, kFrom = 4.0;
  const std::vector<float> render =
      Speech(c.rate, kSeconds, c.text, c.espeak_args, 16384.f, c.name);
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = BassRoomCapture(c.rate, c.t60, render);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  const std::vector<float> in = BandOf(capture, c.rate, 0.0, 100.0);
  const std::vector<float> out = BandOf(run.output, c.rate, 0.0, 100.0);
  const double lowest = FarActiveErleDb(render, in, out, c.rate, kFrom, kSeconds);
  const double broadband = FarActiveErleDb(render, capture, run.output, c.rate, kFrom, kSeconds);
  std::string line;
  const std::vector<double> seconds =
      ErlePerSecond(render, in, out, c.rate, static_cast<int>(kFrom), &line);
  std::printf("[ erle ] %s, %d Hz, room T60 %.1f s without high-pass: %.1f dB, 0-100 Hz %.1f dB;"
              " 0-100 Hz by second%s\n",
              c.name, c.rate, c.t60, broadband, lowest, line.c_str());
  EXPECT_GE(lowest, c.min_lowest_db);
  ASSERT_FALSE(seconds.empty());
  EXPECT_GE(*std::min_element(seconds.begin(), seconds.end()), c.min_lowest_second_db);
  EXPECT_GE(broadband, c.min_broadband_db);
}

INSTANTIATE_TEST_SUITE_P(
    EchoBassRoomTest, EchoInLongBassRoom,
    ::testing::Values(BassTakeCase{"take_m", kOtherFarEndText, "-v en+m3 -s 140", 48000, 1.2,
                                   30.0, 20.0, 25.0},
                      BassTakeCase{"take_s", kNearEndText, "-v en-gb-scotland+m4 -s 185", 16000,
                                   1.2, 30.0, 20.0, 22.0},
                      BassTakeCase{"take_d", kFarEndText, "-s 170", 32000, 1.2, 30.0, 12.0, 25.0},
                      BassTakeCase{"take_d", kFarEndText, "-s 170", 16000, 0.9, 30.0, 12.0,
                                   25.0},
                      // A long room's tail taken for double talk.
                      BassTakeCase{"take_f", kFarEndText, "-v en-us+f2 -s 150", 16000, 1.2, 30.0,
                                   10.0, 20.0},
                      BassTakeCase{"take_m", kOtherFarEndText, "-v en+m3 -s 140", 16000, 1.2,
                                   30.0, 20.0, 25.0}));

// The take_f voice's sustained vowel 0.4 s into the call lets the delay
// search settle, before any lag has converged, on a lag about 26 ms before
// the direct path: the filter whose window holds both has a floor of a fifth
// to a half of its peak at every lag in this room. The direct path's own lag,
// which that lag displaced, is taken back within seconds; held there, the
// linear filter kept the direct path 31 ms into its 36 ms, the tail taken
// for double talk and single seconds down to 11 dB.
TEST(EchoInLongBassRoomAlignment, TakesBackTheDirectPathFromAnEarlierLag) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  constexpr int kRate = 16000;
  constexpr double kSeconds = 8.0, kFrom = 4.0;
  const std::vector<float> render =
      Speech(kRate, kSeconds, kFarEndText, "-v en-us+f2 -s 150", 16384.f, "take_f");
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = BassRoomCapture(kRate, 1.2, render);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(kRate, render, capture);
  // The reported delay a direct path of 40 ms plus 1 m of air settles at:
  // 16 samples a millisecond of the lowest band less 32 of headroom, in whole
  // 4 ms blocks.
  const double direct_ms = 40.0 + 1.0 / 343.0 * 1000.0;
  const int settled = 4 * static_cast<int>(std::floor((16.0 * direct_ms - 32.0) / 64.0));
  int frames = 0, off = 0;
  for (size_t f = static_cast<size_t>(kFrom * 100); f < run.delays.size(); ++f) {
    ++frames;
    if (std::abs(run.delays[f] - settled) > 12) ++off;
  }
  std::string line;
  ErlePerSecond(render, capture, run.output, kRate, 0, &line);
  std::printf("[ delay ] direct path settles at %d ms; %d of %d frames from %.0f s more than 12 ms"
              " off; ERLE by second%s\n",
              settled, off, frames, kFrom, line.c_str());
  ASSERT_GT(frames, 0);
  EXPECT_LE(off, frames / 10);
}

}  // namespace
}  // namespace webrtcimported
