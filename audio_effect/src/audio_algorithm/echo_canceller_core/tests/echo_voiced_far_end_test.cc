// The whole canceller on a high, voiced far end (a pitch period of 60-90
// samples at 16 kHz) in an image-source room: the delay search's best lag
// jumps by a pitch period either side of the echo now and then, in an order
// that can pass for a steady move, while the adaptive filter holds the echo
// at one tap. A clock drift taken from the search then keeps the linear
// estimate unused for ten seconds, and a near end talking in them is
// suppressed with the echo. Each case prints the near end's loss and
// correlation while both talk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

constexpr char kNearText[] =
    "Could you send me the figures before lunch? I think the second column is wrong, and the "
    "totals do not match what we saw last week.";

struct VoicedCase {
  int rate;
  double near_over_echo_db;
  // While both talk: the near end's loss in dB and its correlation with
  // the clean near end.
  double loss_db;
  double correlation;
};

class EchoVoicedFarEnd : public ::testing::TestWithParam<VoicedCase> {};

// The far end alone for 8 s, then a near end over it for 6 s, in a medium
// room of T60 0.6 s with the microphone 1 m from a loudspeaker standing off
// the room's middle.
TEST_P(EchoVoicedFarEnd, KeepsTheNearEndWhileTheSearchJumpsByAPitchPeriod) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const VoicedCase c = GetParam();
  constexpr double kBefore = 8.0, kTalk = 6.0;
  const Point3 source{0.55 * kMediumRoom.x, 0.36 * kMediumRoom.y, 0.4 * kMediumRoom.z};
  const double k = 1.0 / std::sqrt(0.7 * 0.7 + 0.6 * 0.6 + 0.25 * 0.25);
  const Point3 mic{source.x - 0.7 * k, source.y + 0.6 * k, source.z + 0.25 * k};
  const std::vector<float> h = ImageSourceRoom(c.rate, kMediumRoom, source, mic, 0.6, true);
  const std::vector<float> render =
      Speech(c.rate, kBefore + kTalk, kPlatformText, "-v en+f3 -s 165", 16384.f, "voiced_far");
  const std::vector<float> voice =
      Speech(c.rate, kTalk, kNearText, "-v en-gb+m2 -s 145", 8000.f, "voiced_near");
  ASSERT_FALSE(render.empty());
  ASSERT_FALSE(voice.empty());
  const std::vector<float> echo = AddNoise(ApplyRoom(render, h, c.rate), 23, 40.0);
  ASSERT_EQ(echo.size(), render.size());
  const size_t start = static_cast<size_t>(kBefore * c.rate);
  const size_t end = render.size();
  std::vector<float> nearend(render.size(), 0.f);
  std::copy(voice.begin(), voice.begin() + static_cast<std::ptrdiff_t>(end - start),
            nearend.begin() + static_cast<std::ptrdiff_t>(start));
  const double gain = std::sqrt(Energy(echo, start, end) / (Energy(nearend, start, end) + 1.0) *
                                std::pow(10.0, c.near_over_echo_db / 10.0));
  std::vector<float> capture(echo);
  for (size_t n = 0; n < capture.size(); ++n) {
    nearend[n] = static_cast<float>(gain * nearend[n]);
    capture[n] += nearend[n];
  }
  const CancellerRun run = RunCanceller(c.rate, render, capture);
  ASSERT_EQ(run.output.size(), capture.size());
  const double loss_db =
      10.0 * std::log10(Energy(nearend, start, end) / (Energy(run.output, start, end) + 1.0));
  const double correlation =
      // Its lag is probed over the whole span: one probed on the first part
      // only may land where the near end is still silent or suppressed.
      LaggedCorrelation(nearend, run.output, start, end, static_cast<size_t>(0.025 * c.rate),
                        nullptr, 1.0);
  // While the far end talks alone the echo path does not move: the reported
  // delay stays where it is once settled (a block's worth of wobble aside).
  constexpr double kSettled = 3.0;
  const size_t settled = static_cast<size_t>(kSettled * 100);
  ASSERT_GT(run.delays.size(), static_cast<size_t>(kBefore * 100));
  int largest_move_ms = 0;
  for (size_t f = settled; f < static_cast<size_t>(kBefore * 100); ++f) {
    largest_move_ms = std::max(largest_move_ms, std::abs(run.delays[f] - run.delays[settled]));
  }
  std::printf("[ near end ] %d Hz, near end %+.0f dB: loss %.1f dB, correlation %.2f; delay %d ms, "
              "moved by up to %d ms before the near end\n",
              c.rate, c.near_over_echo_db, loss_db, correlation, run.delays[settled],
              largest_move_ms);
  EXPECT_LE(largest_move_ms, 4);
  EXPECT_LE(loss_db, c.loss_db + 0.5);
  EXPECT_GE(correlation, c.correlation - 0.03);
}

// At 32 kHz the filter that holds the echo lets its peak settle two or
// three pitch periods early for a second after it restarts, its taps at the
// echo growing back meanwhile; those votes must not move the alignment (it
// went 16 ms early at 6.1 s and back at 6.9 s, the canceller starting over:
// the near end kept 8.9 dB, correlation 0.42 at +10 dB). At 0 dB a run
// the near end built at an earlier lag while both talk must not be taken
// for a pause while that filter still peaks at the echo (the alignment
// moved at 12.6 s: 5.8 dB, 0.62). At 48 kHz the search reads no drift on
// this take; the row holds that rate where it is.
INSTANTIATE_TEST_SUITE_P(EchoVoicedFarEndTest, EchoVoicedFarEnd,
                         ::testing::Values(VoicedCase{16000, 10.0, 1.2, 0.92},
                                           VoicedCase{16000, 0.0, 3.1, 0.80},
                                           VoicedCase{32000, 10.0, 1.5, 0.90},
                                           VoicedCase{32000, 0.0, 4.3, 0.72},
                                           VoicedCase{48000, 10.0, 1.7, 0.87}));

}  // namespace
}  // namespace webrtcimported
