// The whole canceller in image-source rooms that keep their bass (no 100 Hz
// high-pass after the room, as a loudspeaker with real bass gives it): the
// lowest bands, whose echo rings on past the linear filter's span, are
// cancelled as deeply as the rest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

constexpr Point3 kMediumRoom{6.2, 4.9, 3.0};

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
  const Point3 source{0.37 * kMediumRoom.x, 0.41 * kMediumRoom.y, 0.45 * kMediumRoom.z};
  const double k = 1.0 / std::sqrt(0.8 * 0.8 + 0.5 * 0.5 + 0.33 * 0.33);
  const Point3 mic{source.x + 0.8 * k, source.y + 0.5 * k, source.z + 0.33 * k};
  const std::vector<float> h = ImageSourceRoom(c.rate, kMediumRoom, source, mic, c.t60, false);
  const std::vector<float> render = Speech(c.rate, kSeconds);
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = AddNoise(ApplyRoom(render, h, c.rate), 9, 40.0);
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

}  // namespace
}  // namespace webrtcimported
