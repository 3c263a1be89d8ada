// The whole canceller in image-source rooms when a near end has talked over
// the far end and stopped: the far end alone afterwards is cancelled as well
// as it was before the double talk, within a second, while the near end
// keeps its level and shape during it. Each case prints its per-second ERLE
// curve (the capture's energy over the output's in far-active frames).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

// The loudspeaker and, distance_m from it, the microphone, off the room's
// axes.
std::vector<float> RoomAt(int rate, const Point3& size, double t60, double distance_m = 1.0,
                          bool high_pass = true) {
  const Placement at = LoudspeakerAndMicrophone(size, distance_m);
  return ImageSourceRoom(rate, size, at.source, at.mic, t60, high_pass);
}

// The fraction of h's energy below corner_hz.
double EnergyBelow(const std::vector<float>& h, int rate, double corner_hz) {
  std::vector<float> padded(h);
  padded.resize(h.size() + static_cast<size_t>(rate / 4), 0.f);
  const std::vector<float> low = BandOf(padded, rate, 0.0, corner_hz);
  return Energy(low, 0, low.size()) / Energy(padded, 0, padded.size());
}

TEST(ImageSourceRoomTest, DecaysInTheAskedTimeWithOrWithoutItsBass) {
  const struct {
    int rate;
    Point3 size;
    double t60;
  } kCases[] = {
      {16000, kSmallRoom, 0.2},  {16000, kMediumRoom, 0.4}, {16000, kMediumRoom, 0.9},
      {16000, kMediumRoom, 1.2}, {48000, kMediumRoom, 0.6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, T60 " << c.t60);
    const std::vector<float> with_bass = RoomAt(c.rate, c.size, c.t60, 1.0, false);
    const std::vector<float> high_passed = Butterworth(with_bass, c.rate, 100.0, true);
    // The walls' decay, above the bass that a room without the high-pass
    // keeps (all images in phase there, it rings on longer).
    EXPECT_NEAR(SchroederT20(high_passed, c.rate), c.t60, 0.05 * c.t60);
    EXPECT_NEAR(10.0 * std::log10(Energy(with_bass, 0, with_bass.size())), -6.0, 0.1);
    const double bass_db = 10.0 * std::log10(EnergyBelow(with_bass, c.rate, 100.0));
    const double bass_high_passed_db = 10.0 * std::log10(EnergyBelow(high_passed, c.rate, 100.0));
    EXPECT_GT(bass_db, -8.0);
    EXPECT_LT(bass_high_passed_db, bass_db - 6.0);
  }
}

double Mean(const std::vector<double>& v, size_t from, size_t to) {
  return std::accumulate(v.begin() + from, v.begin() + to, 0.0) / static_cast<double>(to - from);
}

struct RecoveryCase {
  int rate;
  double t60;
  double distance_m;
  double near_over_echo_db;
  double talk_s;
  // While both talk, what reached the output of the near end before the far
  // end's recovery was mended (or, for the long rooms at 1 m, once the linear
  // filter is used there): its loss in dB and its correlation with the clean
  // near end.
  double loss_db;
  double correlation;
  // The near talker heard through the room of the echo rather than dry.
  bool reverberant_near = false;
};

// The near end as the microphone hears it through the room, from a talker
// 0.8 m from it, at the level it had dry over [from, to).
void Reverberate(Scene* s, const Point3& size, double t60, double distance_m, size_t from,
                 size_t to) {
  const Point3 mic = LoudspeakerAndMicrophone(size, distance_m).mic;
  const Point3 talker{mic.x - 0.3, mic.y + 0.7, mic.z - 0.1};
  std::vector<float> wet =
      ApplyRoom(s->nearend, ImageSourceRoom(s->rate, size, talker, mic, t60, true, 0.0), s->rate);
  wet.resize(s->nearend.size(), 0.f);
  const double gain = std::sqrt(Energy(s->nearend, from, to) / (Energy(wet, from, to) + 1.0));
  for (size_t n = 0; n < wet.size(); ++n) {
    s->nearend[n] = static_cast<float>(gain * wet[n]);
    s->capture[n] = s->echo[n] + s->nearend[n];
  }
}

class EchoAfterDoubleTalk : public ::testing::TestWithParam<RecoveryCase> {};

// The far end alone for 6 s, a near end over it, then the far end alone for
// 8 s. The mean of the seconds 2-8 s after the near end stops is within 3 dB
// of the mean of the 4 s before the double talk (its first two seconds the
// canceller's start), and no second from 1 s after the stop is more than
// 6 dB below it; the near end keeps its level and shape while both talk.
TEST_P(EchoAfterDoubleTalk, ComesBackWithinASecond) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const RecoveryCase c = GetParam();
  constexpr double kBefore = 6.0, kAfter = 8.0;
  size_t nearend_end = 0;
  const Point3 size = c.t60 < 0.3 ? kSmallRoom : kMediumRoom;
  std::optional<Scene> scene =
      MakeDoubleTalkScene(c.rate, RoomAt(c.rate, size, c.t60, c.distance_m), kBefore, c.talk_s,
                          kAfter, c.near_over_echo_db, &nearend_end);
  ASSERT_TRUE(scene);
  if (c.reverberant_near) {
    Reverberate(&*scene, size, c.t60, c.distance_m, scene->nearend_start, nearend_end);
  }
  const CancellerRun run = RunCanceller(c.rate, scene->render, scene->capture);
  std::string line;
  const std::vector<double> curve =
      ErlePerSecond(scene->render, scene->echo, run.output, c.rate, 0, &line);
  const size_t stop = static_cast<size_t>(kBefore + c.talk_s);
  ASSERT_EQ(curve.size(), stop + static_cast<size_t>(kAfter));
  const double before = Mean(curve, 2, static_cast<size_t>(kBefore));
  const double after = Mean(curve, stop + 2, curve.size());
  const double worst_after = *std::min_element(curve.begin() + stop + 1, curve.end());
  const size_t start = scene->nearend_start;
  const double loss_db = 10.0 * std::log10(Energy(scene->nearend, start, nearend_end) /
                                           (Energy(run.output, start, nearend_end) + 1.0));
  const double correlation = LaggedCorrelation(scene->nearend, run.output, start, nearend_end,
                                               static_cast<size_t>(0.025 * c.rate));
  std::printf(
      "[ erle ] %d Hz, room T60 %.1f s at %.1f m, near end %+.0f dB for %.0f s: before "
      "%.1f dB, after %.1f dB (worst second %.1f); double talk near-end loss %.1f dB, "
      "correlation %.2f; per second%s\n",
      c.rate, c.t60, c.distance_m, c.near_over_echo_db, c.talk_s, before, after, worst_after,
      loss_db, correlation, line.c_str());
  EXPECT_GE(after, before - 3.0);
  EXPECT_GE(worst_after, before - 6.0);
  EXPECT_LE(loss_db, c.loss_db + 0.5);
  EXPECT_GE(correlation, c.correlation - 0.03);
}

INSTANTIATE_TEST_SUITE_P(EchoDoubleTalkRecoveryTest, EchoAfterDoubleTalk,
                         ::testing::Values(RecoveryCase{16000, 0.2, 1.0, 0.0, 6.0, 7.3, 0.49},
                                           RecoveryCase{16000, 0.2, 1.0, 0.0, 12.0, 8.5, 0.43},
                                           RecoveryCase{16000, 0.6, 1.0, 10.0, 6.0, 1.2, 0.92},
                                           RecoveryCase{32000, 0.6, 0.3, 0.0, 6.0, 2.9, 0.17},
                                           RecoveryCase{16000, 0.9, 0.3, 0.0, 6.0, 2.3, 0.83},
                                           RecoveryCase{16000, 1.2, 0.3, 10.0, 6.0, 0.9, 0.94},
                                           RecoveryCase{48000, 0.9, 0.3, 0.0, 6.0, 2.7, 0.79}));

// A short burst of near end, a quiet near end (10 dB under the echo)
// talking long, and a loud near end heard through a long room for 12 s
// (longer than the comfort noise's memory of the render's pauses) where
// the linear filter is of no use at 1 m.
INSTANTIATE_TEST_SUITE_P(
    EchoDoubleTalkRecoveryVariantsTest, EchoAfterDoubleTalk,
    ::testing::Values(RecoveryCase{16000, 0.6, 1.0, 0.0, 2.0, 3.9, 0.70},
                      // Output energy counts as kept near end: 0.3 dB of this
                      // loss is the comfort noise that no longer fills the
                      // low bins at the capture's least level (the
                      // correlation rose with it, 0.49 to 0.51).
                      RecoveryCase{16000, 0.9, 0.3, -10.0, 7.0, 5.9, 0.50},
                      // The loss stood at 8.79 dB, 0.01 dB within its bound,
                      // while a render pause before the double talk was
                      // thrown away for its tail's spread (one block 10 dB
                      // over the deepest dip). Read as the free decay it
                      // is, it lengthens the decay pooled while the quiet
                      // near end talks into the pauses (0.935 per block
                      // where it was 0.928) and adds 0.02 dB.
                      RecoveryCase{32000, 0.2, 1.0, -10.0, 7.0, 8.4, 0.03},
                      RecoveryCase{16000, 0.9, 1.0, 10.0, 12.0, 15.6, 0.22, true},
                      RecoveryCase{48000, 1.2, 1.0, 10.0, 12.0, 16.5, 0.21, true}));

// Long rooms at 32 kHz with the microphone 1 m from the loudspeaker, where
// the render's pauses are few for the room's decay to be measured from and
// the tail that is not yet modelled looks like a talker: a near end level
// with the echo, and a loud one heard through the room, each for 12 s.
INSTANTIATE_TEST_SUITE_P(
    EchoDoubleTalkRecoveryLongRoomsTest, EchoAfterDoubleTalk,
    ::testing::Values(RecoveryCase{32000, 0.9, 1.0, 0.0, 12.0, 4.4, 0.60},
                      RecoveryCase{32000, 1.2, 1.0, 10.0, 12.0, 12.9, 0.27, true}));

// Long rooms with the microphone 1 m from the loudspeaker, where most of
// the echo is the tail beyond the linear filter's reach and the filter
// never takes most of the capture out: it is used all the same once it
// matches what it reaches, so a near end level with the echo, or a loud one
// heard through the room, keeps its level and shape while both talk (a
// canceller with an extended filter loses 6-6.5 dB of it at 0 dB, at a
// correlation of 0.66-0.69, and 3.6-3.8 dB at 0.83-0.86 from the room;
// sized on the render alone the suppression took 14-21 dB).
INSTANTIATE_TEST_SUITE_P(
    EchoDoubleTalkLongRoomNearEndTest, EchoAfterDoubleTalk,
    ::testing::Values(RecoveryCase{16000, 1.2, 1.0, 0.0, 6.0, 2.5, 0.75},
                      RecoveryCase{48000, 0.9, 1.0, 0.0, 6.0, 3.5, 0.72},
                      RecoveryCase{16000, 0.9, 1.0, 10.0, 6.0, 1.5, 0.89, true},
                      RecoveryCase{48000, 1.2, 1.0, 10.0, 6.0, 1.5, 0.86, true}));

}  // namespace
}  // namespace webrtcimported
