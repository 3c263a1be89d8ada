// The echo remover: its choice of linear output, its handling of echo path
// changes, no allocation per block; and EchoCanceller3 removing the echo of
// speech through synthetic rooms, beside webrtc-audio-processing's legacy
// echo canceller and speexdsp's.
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_remover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_remover_impl.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_peer_cancellers.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"
#include "common_util/testing/allocation_counter.h"

namespace webrtcimported {
namespace {

using Block = std::vector<std::vector<float>>;

TEST(EchoRemoverTest, LinearOutputChoiceAndCrossfades) {
  SubtractorOutput out;
  for (size_t i = 0; i < kBlockSize; ++i) {
    out.e_main[i] = 1000.f;
    out.e_shadow[i] = -1000.f;
  }
  struct Case {
    bool main_last;
    float e2_main;
    float e2_shadow;
    bool allow_shadow;
    bool main_now;
  };
  const Case cases[] = {
      {true, 10.f, 20.f, true, true},    // main kept, no crossfade (the first block)
      {true, 20.f, 20.f, true, true},    // equal energies keep main
      {true, 30.f, 20.f, true, false},   // main to shadow
      {false, 10.f, 20.f, true, true},   // shadow to main
      {false, 30.f, 20.f, true, false},  // shadow kept
      {true, 30.f, 20.f, false, true},   // shadow output not allowed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.main_last << " " << c.e2_main << " " << c.allow_shadow);
    out.e2_main = c.e2_main;
    out.e2_shadow = c.e2_shadow;
    bool main_last = c.main_last;
    std::array<float, kBlockSize> e;
    FormLinearFilterOutput(out, c.allow_shadow, &main_last, &e);
    EXPECT_EQ(main_last, c.main_now);
    const std::array<float, kBlockSize>& to = c.main_now ? out.e_main : out.e_shadow;
    const std::array<float, kBlockSize>& from = c.main_last ? out.e_main : out.e_shadow;
    for (size_t i = 0; i < kBlockSize; ++i) {
      const float w = i < 30 ? static_cast<float>(i + 1) / 31.f : 1.f;
      ASSERT_NEAR(e[i], w * to[i] + (1.f - w) * from[i], 1e-3f) << i;
    }
  }
  // The blend in place: output and input the same block.
  std::array<float, kBlockSize> a;
  a.fill(0.f);
  SignalTransition(a, out.e_main, a);
  EXPECT_NEAR(a[0], 1000.f / 31.f, 1e-3f);
  EXPECT_NEAR(a[29], 30000.f / 31.f, 1e-3f);
  EXPECT_EQ(a[30], 1000.f);
}

// An echo remover fed render noise and its echo (render 10 blocks earlier,
// halved) block by block at 16 kHz, with the render alignment fixed.
struct RemoverRig {
  explicit RemoverRig(int rate = 16000)
      : num_bands(NumBandsForRate(rate)),
        buffer(RenderDelayBuffer::Create(config, num_bands)),
        remover(config, rate),
        render(num_bands, std::vector<float>(kBlockSize)),
        capture(render) {}

  void Step(EchoPathVariability change =
                EchoPathVariability(false, EchoPathVariability::DelayAdjustment::kNone, false)) {
    for (size_t b = 0; b < num_bands; ++b) {
      for (size_t n = 0; n < kBlockSize; ++n) {
        history[(position + n) % history.size()] = noise(rng);
        render[b][n] = history[(position + n) % history.size()];
        const size_t echo_at = (position + n + history.size() - 10 * kBlockSize) % history.size();
        capture[b][n] = 0.5f * history[echo_at];
      }
    }
    position = (position + kBlockSize) % history.size();
    buffer->InsertRenderBlock(render);
    buffer->PrepareForCapture();
    remover.ProcessCapture(change, false, DelayEstimateRecord(), buffer->AlignedRender(), &capture);
  }

  EchoCanceller3Config config;
  size_t num_bands;
  std::unique_ptr<RenderDelayBuffer> buffer;
  EchoRemoverImpl remover;
  Block render;
  Block capture;
  std::vector<float> history = std::vector<float>(16 * kBlockSize, 0.f);
  size_t position = 0;
  std::mt19937 rng{11};
  std::normal_distribution<float> noise{0.f, 3000.f};
};

// A peak stands clear of the mean and of every tap beyond its four
// neighbours; the first of equal peaks is the one; a non-finite tap gives an
// answer, not a read out of range.
TEST(EchoRemoverTest, ClearPeakOfAnImpulseResponse) {
  std::vector<float> h(768, 0.01f);
  h[300] = -1.f;
  h[304] = 0.9f;  // a neighbour: part of the peak
  EXPECT_EQ(ClearPeak(h), 300);
  h[295] = 0.6f;  // beyond the neighbours, above half the peak
  EXPECT_EQ(ClearPeak(h), -1);
  h[295] = 0.4f;
  h[2] = 1.f;  // an equal peak earlier: it is the peak, and the later one too big
  EXPECT_EQ(ClearPeak(h), -1);
  h[300] = 0.01f;
  h[304] = 0.01f;
  EXPECT_EQ(ClearPeak(h), 2);
  std::fill(h.begin(), h.end(), 0.01f);
  EXPECT_EQ(ClearPeak(h), -1);  // flat: no peak
  h[767] = 0.5f;
  EXPECT_EQ(ClearPeak(h), 767);
  h[10] = NAN;
  const int peak = ClearPeak(h);
  EXPECT_TRUE(peak >= -1 && peak < static_cast<int>(h.size()));
  EXPECT_EQ(ClearPeak({}), -1);
}

TEST(EchoRemoverTest, GainChangesWithinThreeBlocksActOnce) {
  RemoverRig rig;
  const EchoPathVariability gain(true, EchoPathVariability::DelayAdjustment::kNone, false);
  for (int block = 1; block <= 3; ++block) {
    rig.Step(gain);
    ASSERT_EQ(rig.remover.GainChangesPassedOn(), 1u) << block;
  }
  rig.Step(gain);
  EXPECT_EQ(rig.remover.GainChangesPassedOn(), 2u);
}

TEST(EchoRemoverTest, ADelayChangeReturnsTheSuppressorToItsInitialState) {
  RemoverRig rig;
  // 2.5 s of strong render end the initial state.
  for (int block = 0; block < 700 && rig.remover.Gain().InitialState(); ++block) rig.Step();
  ASSERT_FALSE(rig.remover.Gain().InitialState());
  rig.Step(EchoPathVariability(true, EchoPathVariability::DelayAdjustment::kNone, false));
  EXPECT_FALSE(rig.remover.Gain().InitialState());
  rig.Step(
      EchoPathVariability(false, EchoPathVariability::DelayAdjustment::kNewDetectedDelay, false));
  EXPECT_TRUE(rig.remover.Gain().InitialState());
}

TEST(EchoRemoverTest, BlocksAllocateNothing) {
  for (int rate : {16000, 48000}) {
    SCOPED_TRACE(rate);
    RemoverRig rig(rate);
    rig.Step();
    std::optional<kivo_test::AllocationCounter> count;
    count.emplace();
    for (int block = 0; block < 300; ++block) {
      rig.Step(EchoPathVariability(block % 50 == 0,
                                   block == 100
                                       ? EchoPathVariability::DelayAdjustment::kNewDetectedDelay
                                       : EchoPathVariability::DelayAdjustment::kNone,
                                   false));
      EchoMetrics metrics;
      rig.remover.GetMetrics(&metrics);
    }
    EXPECT_EQ(count->stop(), 0u);
    // Noise of a fixed echo path: some echo is removed already.
    EchoMetrics metrics;
    rig.remover.GetMetrics(&metrics);
    EXPECT_TRUE(std::isfinite(metrics.erle_db));
    EXPECT_TRUE(std::isfinite(metrics.erl_db));
  }
}

// ---- Speech through rooms ----

using namespace echo_scenes;

struct SpeechCase {
  int rate;
  double t60;
};

class EchoCancellerSpeech : public ::testing::TestWithParam<SpeechCase> {};

TEST_P(EchoCancellerSpeech, RemovesTheEchoAndKeepsTheNearEnd) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const SpeechCase c = GetParam();
  const std::optional<Scene> scene = MakeScene(c.rate, c.t60);

  ASSERT_TRUE(scene);
  const CancellerRun ours = RunCanceller(c.rate, scene->render, scene->capture);
  const Figures f = Measure(*scene, ours.output);
  const Figures legacy = Measure(*scene, RunLegacyCanceller(c.rate, scene->render, scene->capture));
  const Figures speex = Measure(*scene, RunSpeexCanceller(c.rate, scene->render, scene->capture));
  const double erle_metric = ours.erle_db[static_cast<size_t>(kNearendStart * 100) - 1];
  for (const auto& [name, g] : {std::pair<const char*, const Figures&>{"ours", f},
                                {"legacy", legacy},
                                {"speexdsp", speex}}) {
    std::printf(
        "[ aec ] %d Hz T60 %.1f s %-8s: ERLE %5.1f dB, converged %5.2f s, double talk "
        "near-end loss %5.1f dB, correlation %.2f\n",
        c.rate, c.t60, name, g.erle_db, g.convergence_s, g.nearend_loss_db, g.nearend_correlation);
  }
  std::printf(
      "[ aec ] %d Hz T60 %.1f s: erle_db metric before the near end %.1f dB, delay_ms "
      "%d\n",
      c.rate, c.t60, erle_metric, ours.delays.back());
  EXPECT_GT(f.erle_db, 25.0);
  EXPECT_GE(f.convergence_s, 0.0);
  EXPECT_LT(f.convergence_s, 1.0);
  EXPECT_LT(f.nearend_loss_db, 6.0);
  EXPECT_GT(f.nearend_correlation, 0.6);
  // The linear ERLE estimate, bounded by erle.max_l = 4 (6 dB).
  EXPECT_GT(erle_metric, 3.0);
}

INSTANTIATE_TEST_SUITE_P(EchoRemoverTest, EchoCancellerSpeech,
                         ::testing::Values(SpeechCase{16000, 0.2}, SpeechCase{16000, 0.5},
                                           SpeechCase{48000, 0.2}, SpeechCase{48000, 0.5}));

// An echo without delay (loudspeaker and microphone on one board, their
// streams aligned by the driver) stands in the linear filter's headroom taps
// at the earliest alignment there is, where it belongs: the filter's
// estimate is used all the same, and the near end keeps its level while
// both talk.
TEST(EchoRemoverTest, KeepsTheNearEndOverAnEchoWithoutDelay) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  for (const auto& [rate, delay_ms] : {std::pair<int, double>{16000, 0.0}, {48000, 1.0}}) {
    const std::optional<Scene> scene = MakeSceneInRoom(
        rate, RoomImpulseResponse(rate, delay_ms, 7, 0.2), kSceneSeconds, kNearendStart);
    ASSERT_TRUE(scene);
    const CancellerRun run = RunCanceller(rate, scene->render, scene->capture);
    const Figures f = Measure(*scene, run.output);
    std::printf("[ aec ] %d Hz, echo delay %.0f ms: ERLE %.1f dB, double talk near-end loss "
                "%.1f dB, correlation %.2f\n",
                rate, delay_ms, f.erle_db, f.nearend_loss_db, f.nearend_correlation);
    // Held unusable, the estimate left the near end 8.3 dB down, correlation 0.42.
    EXPECT_GT(f.erle_db, 25.0);
    EXPECT_LT(f.nearend_loss_db, 4.0);
    EXPECT_GT(f.nearend_correlation, 0.7);
  }
}

// The room changes at 10 s (a new response, direct path at 80 ms): the
// time to regain 10 dB of echo reduction.
TEST(EchoRemoverTest, RecoversAfterAnEchoPathChange) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  constexpr int kRate = 16000;
  constexpr double kChange = 10.0;
  const std::vector<float> render = Speech(kRate, 13.0);
  ASSERT_FALSE(render.empty());
  std::vector<float> capture =
      AddNoise(ApplyRoom(render, RoomImpulseResponse(kRate, 80, 21, 0.2), kRate), 9, 40.0);
  const std::vector<float> before =
      AddNoise(ApplyRoom(render, RoomImpulseResponse(kRate, 40, 7, 0.2), kRate), 9, 40.0);
  ASSERT_EQ(capture.size(), render.size());
  const size_t change = static_cast<size_t>(kChange * kRate);
  std::copy(before.begin(), before.begin() + change, capture.begin());

  const auto regain = [&](const std::vector<float>& out) {
    return SecondsToReach(capture, out, kRate, 10.0, change);
  };
  // The echo reduction over the first second after the change.
  const auto first_second = [&](const std::vector<float>& out) {
    return ReductionDb(capture, out, change, change + kRate);
  };
  const CancellerRun ours = RunCanceller(kRate, render, capture);
  const std::vector<float> legacy = RunLegacyCanceller(kRate, render, capture);
  const std::vector<float> speex = RunSpeexCanceller(kRate, render, capture);
  std::printf(
      "[ aec ] echo path change at 10 s: 10 dB regained after ours %.2f s, legacy %.2f "
      "s, speexdsp %.2f s; first second after it ours %.1f dB, legacy %.1f dB, speexdsp "
      "%.1f dB; delay_ms %d\n",
      regain(ours.output), regain(legacy), regain(speex), first_second(ours.output),
      first_second(legacy), first_second(speex), ours.delays.back());
  EXPECT_GE(regain(ours.output), 0.0);
  EXPECT_LT(regain(ours.output), 2.0);
  EXPECT_GT(first_second(ours.output), 10.0);
  // The delay follows the new direct path (80 ms, reported as 76: whole
  // blocks after the headroom).
  EXPECT_EQ(ours.delays.back(), 76);
}

}  // namespace
}  // namespace webrtcimported
