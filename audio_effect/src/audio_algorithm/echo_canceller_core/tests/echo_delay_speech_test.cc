// The echo canceller's delay estimation on speech through a synthetic room:
// render is espeak-ng speech, capture the render through a room impulse
// response (a direct path at delay D and an exponentially decaying noise
// tail, T60 0.3 s) plus white noise 30 dB below the echo. The room is applied
// with sox's fir effect. Figures beside the legacy echo canceller of
// webrtc-audio-processing and the spectral-peak estimator are printed.
#include <gtest/gtest.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tde_delay_estimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using echo_scenes::AddNoise;
using echo_scenes::ApplyRoom;
using echo_scenes::RoomImpulseResponse;
using echo_scenes::ToolsAvailable;

std::vector<float> Speech(int rate, double seconds) { return echo_scenes::Speech(rate, seconds); }

// delay_ms of the canceller's metrics after every 10 ms frame.
std::vector<int> RunCanceller(int rate, const std::vector<float>& render,
                              const std::vector<float>& capture) {
  return echo_scenes::RunCanceller(rate, render, capture).delays;
}

// The delay that the metrics settle at for a direct path of D ms: the
// render is aligned 4 floor((16 D - 32) / 64) ms behind the capture (16 D
// samples at the 16 kHz band, less 32 samples of headroom, in whole 4 ms
// blocks), and not at all for a direct path within the headroom.
int SettledDelayMs(double delay_ms) {
  return std::max(0, 4 * static_cast<int>(std::floor((16.0 * delay_ms - 32.0) / 64.0)));
}

// Seconds from the start to the first frame at which delays reads expected
// and stays there to the end; -1 when it does not settle there.
double SecondsToSettle(const std::vector<int>& delays, int expected, size_t from = 0) {
  size_t settled = delays.size();
  for (size_t i = delays.size(); i-- > from;) {
    if (delays[i] != expected) break;
    settled = i;
  }
  return settled == delays.size() ? -1.0 : static_cast<double>(settled) / 100.0;
}

double SecondsToFirstEstimate(const std::vector<int>& delays) {
  for (size_t i = 0; i < delays.size(); ++i) {
    if (delays[i] != 0) return static_cast<double>(i) / 100.0;
  }
  return -1.0;
}

struct Case {
  int rate;
  double delay_ms;
};

class EchoDelaySpeech : public ::testing::TestWithParam<Case> {};

TEST_P(EchoDelaySpeech, DelaySettlesOnTheDirectPath) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const Case c = GetParam();
  const std::vector<float> render = Speech(c.rate, 8.0);
  ASSERT_FALSE(render.empty());
  const std::vector<float> echo =
      ApplyRoom(render, RoomImpulseResponse(c.rate, c.delay_ms, 7), c.rate);
  ASSERT_EQ(echo.size(), render.size());
  const std::vector<int> delays = RunCanceller(c.rate, render, AddNoise(echo, 9));

  const int expected = SettledDelayMs(c.delay_ms);
  const double settle = SecondsToSettle(delays, expected);
  std::printf(
      "[ delay ] %d Hz, D %.0f ms: settles at %d ms (expected %d) after %.2f s, first "
      "estimate after %.2f s\n",
      c.rate, c.delay_ms, delays.back(), expected, settle, SecondsToFirstEstimate(delays));
  EXPECT_EQ(delays.back(), expected);
  EXPECT_GE(settle, 0.0);
  EXPECT_LT(settle, 4.0);
}

INSTANTIATE_TEST_SUITE_P(EchoDelaySpeechTest, EchoDelaySpeech,
                         ::testing::Values(
                             // Within the first block and the headroom: no
                             // alignment, which a wrong lock on some later
                             // lag would move away from.
                             Case{16000, 0}, Case{16000, 1}, Case{16000, 2}, Case{16000, 3},
                             Case{16000, 4}, Case{16000, 6}, Case{48000, 0}, Case{48000, 3},
                             Case{48000, 6}, Case{16000, 12}, Case{16000, 52}, Case{16000, 120},
                             Case{16000, 300}, Case{16000, 500}, Case{48000, 12},
                             Case{48000, 52}, Case{48000, 120}, Case{48000, 300},
                             Case{48000, 500}));

// The direct path moves from 52 to 120 ms at 10 s; the estimate follows once
// the new lag has outvoted the old one in the aggregator's 250 votes, which
// with speech (few blocks are predicted well enough to vote) takes seconds.
TEST(EchoDelaySpeechTest, FollowsAJumpOfTheDelay) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  constexpr int kRate = 16000;
  const std::vector<float> render = Speech(kRate, 22.0);
  ASSERT_FALSE(render.empty());
  const std::vector<float> before = ApplyRoom(render, RoomImpulseResponse(kRate, 52, 7), kRate);
  std::vector<float> capture = ApplyRoom(render, RoomImpulseResponse(kRate, 120, 7), kRate);
  ASSERT_EQ(capture.size(), render.size());
  std::copy(before.begin(), before.begin() + 10 * kRate, capture.begin());
  const std::vector<int> delays = RunCanceller(kRate, render, AddNoise(capture, 9));

  const double first = SecondsToFirstEstimate(delays);
  double first_52 = -1.0;
  for (size_t i = 0; i < 1000; ++i) {
    if (delays[i] == SettledDelayMs(52)) {
      first_52 = static_cast<double>(i) / 100.0;
      break;
    }
  }
  const double after_jump = SecondsToSettle(delays, SettledDelayMs(120), 1000);
  std::printf(
      "[ delay ] jump 52 -> 120 ms at 10 s: first estimate after %.2f s, %d ms reached "
      "after %.2f s, %d ms reached %.2f s after the jump\n",
      first, SettledDelayMs(52), first_52, SettledDelayMs(120), after_jump - 10.0);
  EXPECT_EQ(delays[999], SettledDelayMs(52));
  EXPECT_EQ(delays.back(), SettledDelayMs(120));
  EXPECT_GT(after_jump, 10.0);
  EXPECT_LT(after_jump, 21.0);
}

// Errors in ms of three delay estimators on the same 16 kHz scenes: this
// canceller's delay_ms, the legacy echo canceller's delay median (delay
// agnostic mode, over the second half) and the spectral-peak estimator's
// last report + 2 blocks.
class EchoDelayBesideLegacy : public ::testing::TestWithParam<double> {};

TEST_P(EchoDelayBesideLegacy, DelayErrors) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  constexpr int kRate = 16000;
  const double d = GetParam();
  const std::vector<float> render = Speech(kRate, 8.0);
  ASSERT_FALSE(render.empty());
  const std::vector<float> capture =
      AddNoise(ApplyRoom(render, RoomImpulseResponse(kRate, d, 7), kRate), 9);
  ASSERT_EQ(capture.size(), render.size());
  const std::vector<int> ours = RunCanceller(kRate, render, capture);

  webrtc::Config config;
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  apm->echo_cancellation()->Enable(true);
  apm->echo_cancellation()->enable_delay_logging(true);
  std::vector<float> r(160), y(160);
  int median = 0, deviation = 0;
  float poor = 0.f;
  for (size_t start = 0; start + 160 <= render.size(); start += 160) {
    for (size_t n = 0; n < 160; ++n) {
      r[n] = render[start + n] / 32768.f;
      y[n] = capture[start + n] / 32768.f;
    }
    const float* rp = r.data();
    float* yp = y.data();
    apm->AnalyzeReverseStream(&rp, 160, kRate, webrtc::AudioProcessing::kMono);
    apm->set_stream_delay_ms(0);
    apm->ProcessStream(&yp, 160, kRate, webrtc::AudioProcessing::kMono, kRate,
                       webrtc::AudioProcessing::kMono, &yp);
    // Reading the metrics starts a new period: only the second half counts.
    if (start == render.size() / 2 / 160 * 160) {
      apm->echo_cancellation()->GetDelayMetrics(&median, &deviation, &poor);
    }
  }
  apm->echo_cancellation()->GetDelayMetrics(&median, &deviation, &poor);

  TdeDelayEstimator tde;
  int tde_report = -1;
  for (size_t start = 0; start + 64 <= render.size(); start += 64) {
    const int32_t result = tde.Estimate(kivocore::span<const float>(render.data() + start, 64),
                                        kivocore::span<const float>(capture.data() + start, 64));
    if (result != -1) tde_report = result;
  }
  std::printf(
      "[ delay ] D %3.0f ms: error ours %+4.0f ms, legacy median %+4.0f ms, spectral "
      "peaks %s\n",
      d, ours.back() - d, median - d,
      tde_report == -1 ? "none" : std::to_string((tde_report + 2) * 4 - d).c_str());
  EXPECT_EQ(ours.back(), SettledDelayMs(d));
}

INSTANTIATE_TEST_SUITE_P(EchoDelaySpeechTest, EchoDelayBesideLegacy,
                         ::testing::Values(12.0, 52.0, 120.0, 300.0, 500.0));

}  // namespace
}  // namespace webrtcimported
