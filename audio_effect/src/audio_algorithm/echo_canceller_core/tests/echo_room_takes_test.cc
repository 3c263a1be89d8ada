// The whole canceller in long image-source and modal rooms on far-end takes
// whose render pauses are short or few (a voice that talks on, or capture
// noise that leaves little of each pause's tail above it), so that the room's
// decay is measured from short runs while the echo of the long tail beyond
// the linear filter, under a residual estimate that decays too fast, looks
// like a talker; and with the microphone metres from the loudspeaker, where
// the tail is heard about as loud as the direct path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/free_decay_tracker.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Render in bursts of 60 active blocks and pauses of 200 silent ones, the
// capture's tail falling by `decay` per block in each pause; a near end is
// noted in every burst block (the verdict of a double-talk detector misled
// by the tail) from the first on, with no talker in the capture.
float DecayWithNearEndNotedThroughout(float decay) {
  FreeDecayTracker tracker;
  constexpr float kEcho = 1e9f;
  constexpr float kNoise = kEcho * 3e-5f;
  for (int burst = 0; burst < 20; ++burst) {
    for (int block = 0; block < 60; ++block) {
      tracker.NoteNearEnd();
      tracker.Update(1e9f, kEcho * (block % 2 ? 1.3f : 0.8f), 1, true);
    }
    float tail = kEcho;
    for (int block = 0; block < 200; ++block) {
      tail *= decay;
      tracker.Update(0.f, tail * (block % 2 ? 1.3f : 0.8f) + kNoise, 1, true);
    }
  }
  return tracker.Decay();
}

// Until a first decay is measured there is no long tail that a talker's
// syllables could shorten: the pauses are read although a near end is
// noted, so that a verdict misled by the unmeasured tail cannot keep the
// decay from being measured at all.
TEST(FreeDecayTrackerStartTest, MeasuresTheDecayWhileANearEndIsNotedFromTheStart) {
  for (float decay : {0.85f, 0.9f, 0.94f}) {
    SCOPED_TRACE(decay);
    EXPECT_NEAR(DecayWithNearEndNotedThroughout(decay), decay, 0.01f);
  }
}

// Render in bursts of `active` blocks and pauses of `pause` silent ones; in
// each pause the capture's tail falls from the echo's level by `decay` per
// block, with a spread of spread_db from block to block (Gaussian in dB),
// over a noise 45 dB below the echo (every fifth pause shows the noise
// alone). From burst `noted_from` on, a near end
// is noted in every burst block (with no talker in the capture); before
// burst `decay_from` the tail falls by `first_decay` instead.
struct ShortPauses {
  float decay;
  int pause;
  int bursts;
  float spread_db = 1.5f;
  int active = 40;
  int noted_from = 1 << 30;
  int decay_from = 0;
  float first_decay = 0.f;
};

float MeasuredDecay(const ShortPauses& s) {
  FreeDecayTracker tracker;
  std::mt19937 rng(11);
  std::normal_distribution<float> spread_db(0.f, s.spread_db);
  constexpr float kEcho = 1e9f;
  constexpr float kNoise = kEcho * 3e-5f;
  auto spread = [&] { return std::pow(10.f, spread_db(rng) / 10.f); };
  for (int burst = 0; burst < s.bursts; ++burst) {
    for (int block = 0; block < s.active; ++block) {
      if (burst >= s.noted_from) tracker.NoteNearEnd();
      tracker.Update(1e9f, kEcho * spread(), 1, true);
    }
    const float decay = burst < s.decay_from ? s.first_decay : s.decay;
    // Every fifth pause follows a word too soft to leave a tail above the
    // noise, which shows the capture's floor.
    float tail = burst % 5 == 4 ? kNoise : kEcho;
    for (int block = 0; block < s.pause; ++block) {
      tail *= decay;
      tracker.Update(0.f, tail * spread() + kNoise, 1, true);
    }
  }
  return tracker.Decay();
}

// Where the render's pauses leave runs of six blocks only, the runs that
// happen to rise within the tail's spread count as much as those that happen
// to fall steeply, so the decay is measured without the bias that leaving
// them out gives.
TEST(FreeDecayTrackerStartTest, MeasuresTheDecayFromShortPausesWithoutBias) {
  for (float decay : {0.94f, 0.955f}) {
    SCOPED_TRACE(decay);
    EXPECT_NEAR(MeasuredDecay({decay, 12, 200, 2.f}), std::min(decay, 0.95f), 0.012f);
  }
}

// Runs so few and short that a pool fading by half in 5 s would never hold
// enough for an estimate (one pause of 12 blocks every two seconds) still
// give one: nothing fades before the first estimate.
TEST(FreeDecayTrackerStartTest, SparseShortPausesAddUpToAnEstimate) {
  EXPECT_NEAR(MeasuredDecay({0.93f, 12, 40, 1.f, 500}), 0.93f, 0.02f);
}

// A decay measured too short at first, and then a near end noted in every
// burst (a double-talk detector misled by the tail that the short decay
// leaves out of the residual echo): the pauses, which fall slower than the
// measured decay, still lengthen it to the room's.
TEST(FreeDecayTrackerStartTest, ANearEndNotedOverTheTailDoesNotHoldAShortDecay) {
  const float measured = MeasuredDecay({0.94f, 40, 60, 1.5f, 40, 10, 10, 0.85f});
  EXPECT_GT(measured, 0.93f);
  EXPECT_LE(measured, 0.95f);
}

// A long room whose first render pauses are few and short (seven of 16
// blocks): only the two after the one that shows the noise alone stand clear
// of the capture floor, and their runs of about ten blocks already give a
// rough decay, where waiting for the sum of a 14-block run gave none.
TEST(FreeDecayTrackerStartTest, AFewShortPausesGiveARoughFirstEstimate) {
  for (float decay : {0.9f, 0.94f}) {
    SCOPED_TRACE(decay);
    EXPECT_NEAR(MeasuredDecay({decay, 16, 7, 1.f}), decay, 0.03f);
  }
}

// A decay settled from two pauses of 20 blocks, then 20 s of render without
// a pause (a voice that talks on, or a double talk), then two pauses of 16
// blocks whose fits fall fast (a talker's last syllables, or the tail's
// spread): the faded pool does not hand the settled decay to those short
// runs. Each group of pauses follows one that shows the capture's noise
// alone, which brings the capture floor down to it.
TEST(FreeDecayTrackerStartTest, ASettledDecayOutlastsAGapAndTwoShortRuns) {
  FreeDecayTracker tracker;
  constexpr float kEcho = 1e9f;
  constexpr float kNoise = kEcho * 3e-5f;
  auto burst_and_pause = [&](int burst_blocks, float start, float decay, int blocks) {
    for (int block = 0; block < burst_blocks; ++block) tracker.Update(1e9f, kEcho, 1, true);
    float tail = start;
    for (int block = 0; block < blocks; ++block) {
      tail *= decay;
      tracker.Update(0.f, tail * (block % 2 ? 1.1f : 0.9f) + kNoise, 1, true);
    }
  };
  burst_and_pause(60, 0.f, 1.f, 20);
  for (int pause = 0; pause < 2; ++pause) burst_and_pause(60, kEcho, 0.94f, 20);
  ASSERT_NEAR(tracker.Decay(), 0.94f, 0.01f);
  burst_and_pause(5000, 0.f, 1.f, 20);
  for (int pause = 0; pause < 2; ++pause) burst_and_pause(60, kEcho, 0.75f, 16);
  EXPECT_GT(tracker.Decay(), 0.92f);
}

struct TakeCase {
  int rate;
  Point3 room;
  double t60;
  double distance_m;
  // The far end: the second voice (few pauses) or the default one.
  bool second_voice;
  double noise_db;  // below the echo
  double seconds;
  double from_s;  // the median's seconds start here and run to the end
  // The median per-second ERLE of webrtc's legacy canceller (extended filter,
  // delay agnostic, high suppression) on the same mix over the same seconds.
  double peer_median_db;
  // When set, the far end is the first text in this espeak voice at full
  // level instead.
  const char* far_voice = nullptr;
  // With far_voice, a text to speak instead of the first.
  const char* far_text = nullptr;
};

class EchoRoomTake : public ::testing::TestWithParam<TakeCase> {};

// Speech through a long room (with its 100 Hz high-pass): over the last
// seconds the median second is within 3 dB of the legacy canceller's, and no
// second after 5 s falls more than 12 dB below it.
TEST_P(EchoRoomTake, HoldsTheLegacyCancellersLevelSecondBySecond) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const TakeCase c = GetParam();
  const Placement at = LoudspeakerAndMicrophone(c.room, c.distance_m);
  const std::vector<float> h = ImageSourceRoom(c.rate, c.room, at.source, at.mic, c.t60);
  const std::vector<float> render =
      c.far_voice ? Speech(c.rate, c.seconds, c.far_text ? c.far_text : kFarEndText, c.far_voice,
                           16384.f, "take")
      : c.second_voice ? Speech(c.rate, c.seconds, kNearEndText, "-v en+f2 -s 150", 8000.f, "take")
                       : Speech(c.rate, c.seconds);
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = AddNoise(ApplyRoom(render, h, c.rate), 9, c.noise_db);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  std::string line;
  const std::vector<double> curve = ErlePerSecond(render, capture, run.output, c.rate, 0, &line);
  const size_t from = static_cast<size_t>(c.from_s);
  const double median = Median(std::vector<double>(curve.begin() + from, curve.end()));
  const double worst = *std::min_element(curve.begin() + 5, curve.end());
  std::printf("[ erle ] %d Hz, %.1f m room T60 %.1f s at %.1f m, %s voice, noise %.0f dB down: "
              "median of %.0f-%.0f s %.1f dB (legacy %.1f), worst second after 5 s %.1f; per "
              "second%s\n",
              c.rate, c.room.x, c.t60, c.distance_m,
              c.far_voice ? c.far_voice : c.second_voice ? "second" : "first",
              c.noise_db, c.from_s, c.seconds, median, c.peer_median_db, worst, line.c_str());
  EXPECT_GE(median, c.peer_median_db - 3.0);
  EXPECT_GE(worst, median - 12.0);
}

INSTANTIATE_TEST_SUITE_P(
    EchoRoomTakesTest, EchoRoomTake,
    ::testing::Values(TakeCase{16000, kMediumRoom, 1.2, 0.3, true, 50.0, 16.0, 8.0, 28.0},
                      TakeCase{48000, kMediumRoom, 1.2, 0.3, true, 50.0, 16.0, 8.0, 29.0},
                      TakeCase{32000, kLargeRoom, 0.9, 1.5, false, 50.0, 16.0, 8.0, 27.0},
                      TakeCase{16000, kLargeRoom, 1.2, 1.5, false, 50.0, 20.0, 12.0, 22.0},
                      // 3 m away the filters beyond the direct path's
                      // window find the tail's reflections reliably now and
                      // then; taking them for a jumped path lost the echo.
                      TakeCase{32000, kLargeRoom, 1.2, 3.0, false, 50.0, 16.0, 8.0, 20.5,
                               "-v en-us+f2 -s 150"},
                      // At 7 s the alignment moves a block later and the
                      // filters' partitions a block towards their start;
                      // the tail's shape was then read from the emptied
                      // last partition: the room's tail fell out of the
                      // residual echo estimate, the echo over it read as a
                      // near end, and the seconds after it fell to 14-17 dB.
                      TakeCase{16000, kLargeRoom, 1.2, 1.0, false, 50.0, 20.0, 12.0, 22.5,
                               "-v en+f3 -s 165", kPlatformText},
                      TakeCase{32000, kLargeRoom, 1.2, 1.0, false, 50.0, 20.0, 12.0, 23.7,
                               "-v en+f3 -s 165", kPlatformText}));

struct ModalTakeCase {
  int rate;
  const char* text;
  const char* espeak_args;
  unsigned room_seed;
  double t60;
};

class EchoModalRoomTake : public ::testing::TestWithParam<ModalTakeCase> {};

// 25 s of a voice that leaves few pauses in its first seconds, through a
// long modal room (noise 40 dB down): the seconds before the room's decay
// would have been measured from a 14-block run's worth of pauses, when the
// tail beyond the linear filter stood over a residual estimate decaying by
// the filter's short decay and passed for a talker, do not sag: no second
// from 3 s on falls more than 6 dB below the median second of 12-25 s.
TEST_P(EchoModalRoomTake, HoldsEverySecondFromTheStart) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const ModalTakeCase c = GetParam();
  constexpr double kSeconds = 25.0;
  const std::vector<float> render =
      Speech(c.rate, kSeconds, c.text, c.espeak_args, 16384.f, "modal_take");
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = AddNoise(
      ApplyRoom(render, ModalRoomImpulseResponse(c.rate, 40, c.room_seed, c.t60), c.rate), 9,
      40.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  std::string line;
  const std::vector<double> curve = ErlePerSecond(render, capture, run.output, c.rate, 0, &line);
  ASSERT_EQ(curve.size(), static_cast<size_t>(kSeconds));
  const double median = Median(std::vector<double>(curve.begin() + 12, curve.end()));
  const double worst = *std::min_element(curve.begin() + 3, curve.end());
  std::printf("[ erle ] %d Hz, modal room %u T60 %.1f s, espeak %s: median of 12-25 s %.1f dB, "
              "worst second from 3 s %.1f; per second%s\n",
              c.rate, c.room_seed, c.t60, c.espeak_args, median, worst, line.c_str());
  EXPECT_GE(worst, median - 6.0);
}

INSTANTIATE_TEST_SUITE_P(
    EchoRoomTakesTest, EchoModalRoomTake,
    ::testing::Values(ModalTakeCase{32000, kNearEndText, "-v en-us+m1 -s 175", 3, 0.9},
                      ModalTakeCase{48000, kFarEndText, "-s 170", 2, 0.9},
                      ModalTakeCase{48000, kFarEndText, "-s 170", 10, 1.2}));

struct FarMicrophoneCase {
  int rate;
  Point3 room;
  double t60;
  const char* espeak_args;
};

class EchoFarMicrophoneTake : public ::testing::TestWithParam<FarMicrophoneCase> {};

// 16 s of speech through a long room with the microphone 3 m from the
// loudspeaker and no near end. Aligned on a reflection past the direct path,
// the start of every far-end syllable reaches the capture before the linear
// filter's window: sizing the suppression on that filter's estimate let the
// onsets through, and standing above its echo estimates in whole bins as a
// talker would, they were found as one, which let the room's tail through
// for a fifth of a second at a time (a second at 19 dB against a median of
// 37). No near end is found, and no second after 5 s falls more than 12 dB
// under the median of the seconds from 8 s.
TEST_P(EchoFarMicrophoneTake, FindsNoNearEndAndHoldsEverySecond) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const FarMicrophoneCase c = GetParam();
  const Placement at = LoudspeakerAndMicrophone(c.room, 3.0);
  const std::vector<float> h = ImageSourceRoom(c.rate, c.room, at.source, at.mic, c.t60);
  const std::vector<float> render =
      Speech(c.rate, 16.0, kFarEndText, c.espeak_args, 16384.f, "far_microphone_take");
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture = AddNoise(ApplyRoom(render, h, c.rate), 9, 50.0);
  ASSERT_EQ(capture.size(), render.size());
  const CancellerRun run = RunCanceller(c.rate, render, capture, EchoCanceller3Config(), true);
  const auto frames = std::count(run.double_talk.begin(), run.double_talk.end(), true);
  std::string line;
  const std::vector<double> curve = ErlePerSecond(render, capture, run.output, c.rate, 0, &line);
  ASSERT_GT(curve.size(), 8u);
  const double median = Median(std::vector<double>(curve.begin() + 8, curve.end()));
  const double worst = *std::min_element(curve.begin() + 5, curve.end());
  std::printf("[ dt ] %d Hz, %.1f m room T60 %.1f s at 3 m, espeak %s: %d frames with a near end; "
              "median of 8-16 s %.1f dB, worst second after 5 s %.1f; per second%s\n",
              c.rate, c.room.x, c.t60, c.espeak_args, static_cast<int>(frames), median, worst,
              line.c_str());
  EXPECT_EQ(frames, 0);
  EXPECT_GE(worst, median - 12.0);
}

INSTANTIATE_TEST_SUITE_P(EchoRoomTakesTest, EchoFarMicrophoneTake,
                         ::testing::Values(FarMicrophoneCase{16000, kMediumRoom, 0.9,
                                                             "-v en+m3 -s 160"}));

}  // namespace
}  // namespace webrtcimported
