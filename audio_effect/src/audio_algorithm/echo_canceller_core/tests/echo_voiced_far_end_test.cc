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
#include <optional>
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
  const Placement at = MetreFromOffMiddle(kMediumRoom);
  const std::vector<float> h = ImageSourceRoom(c.rate, kMediumRoom, at.source, at.mic, 0.6, true);
  const std::optional<Scene> s = MakeOverTalkScene(
      c.rate, h, {kPlatformText, "-v en+f3 -s 165", kNearText, "-v en-gb+m2 -s 145"}, kBefore,
      kTalk, c.near_over_echo_db, 23);
  ASSERT_TRUE(s);
  const std::vector<float>& nearend = s->nearend;
  const size_t start = s->nearend_start;
  const size_t end = s->render.size();
  const CancellerRun run = RunCanceller(c.rate, s->render, s->capture);
  ASSERT_EQ(run.output.size(), s->capture.size());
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
