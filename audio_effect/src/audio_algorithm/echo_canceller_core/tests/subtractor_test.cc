// The subtractor and the echo state, on chosen blocks and on speech through a
// synthetic room (with speexdsp's echo canceller beside it for the figures).
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor.h"

#include <gtest/gtest.h>
#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec_state.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"

namespace webrtcimported {
namespace {

using Block = std::vector<std::vector<float>>;
using Spectrum = std::array<float, kFftLengthBy2Plus1>;

// The echo remover's loop around the linear stage, for one band at 16 kHz.
struct LinearStage {
  // The same config reaches the buffer, the analyzer, the state and the subtractor, so a test that
  // changes one setting changes it for the whole loop.
  explicit LinearStage(const EchoCanceller3Config& config = EchoCanceller3Config())
      : buffer(RenderDelayBuffer::Create(config, 1)),
        analyzer(config),
        state(config),
        subtractor(config, DetectOptimization()) {}

  // Runs one block of 64 samples through the loop and returns a reference to the member output.
  // The next call overwrites it, so read or copy the result before processing another block.
  const SubtractorOutput& Process(const std::vector<float>& render,
                                  const std::vector<float>& capture) {
    // Copying into the preallocated block keeps this step free of heap allocation, which the
    // speech test counts from the second block on.
    std::copy(render.begin(), render.end(), render_block[0].begin());
    buffer->InsertRenderBlock(render_block);
    buffer->PrepareForCapture();
    AlignedRenderView& view = *buffer->AlignedRender();
    // The state is updated at the end of each call, so the delay read here is the one found after
    // the previous block.
    analyzer.Update(view, state.DirectPathFilterDelay());
    // The transition was also signalled by the previous block's update. The subtractor has to
    // leave its initial state before it filters this block, or the change would come a block late.
    if (state.TransitionTriggered()) subtractor.ExitInitialState();
    state.UpdateCaptureSaturation(false);
    subtractor.Process(view, capture, analyzer, state, &output);
    FftData Y;
    fft.ZeroPaddedFft(capture, Aec3Fft::Window::kHanning, &Y);
    Spectrum Y2;
    Y.Spectrum(DetectOptimization(), Y2);
    // This comes last because it takes the filter responses and the error spectrum that the
    // subtractor has just produced for this block. Its results steer the next call.
    state.Update(DelayEstimateRecord(), subtractor.FilterFrequencyResponse(),
                 subtractor.FilterImpulseResponse(), view, output.E2_main, Y2, output);
    return output;
  }

  std::unique_ptr<RenderDelayBuffer> buffer;
  // The outer vector holds the single band and the inner one its 64 samples, all zero until the
  // first copy.
  Block render_block{std::vector<float>(kBlockSize)};
  RenderNarrowbandAnalyzer analyzer;
  AecState state;
  Subtractor subtractor;
  SubtractorOutput output;
  Aec3Fft fft;
};

std::vector<float> Constant(float value) { return std::vector<float>(kBlockSize, value); }

TEST(SubtractorTest, SilenceGivesTheFloorsAndNoSteps) {
  LinearStage stage;
  for (int block = 0; block < 50; ++block) {
    const SubtractorOutput& out = stage.Process(Constant(0.f), Constant(0.f));
    ASSERT_EQ(out.y2, 0.f);
    ASSERT_EQ(out.x2, 0.f);
    ASSERT_EQ(out.e2_shadow, 12800.f);
    ASSERT_FALSE(stage.state.ConvergedFilter());
    ASSERT_FALSE(stage.state.DivergedFilter());
  }
  // The value-initialized spectrum is all zeros, so after 50 silent blocks no bin may have a step
  // above 0.
  EXPECT_EQ(stage.subtractor.ShadowStepSize(), Spectrum{});
  EXPECT_FALSE(stage.subtractor.StepControlActive());
}

TEST(SubtractorTest, StartupStepNeedsRenderAboveTheThreshold) {
  // x2 = 2 * 64 * a^2: 128000 exactly at a = 31.25.
  for (float amplitude : {31.25f, 32.f}) {
    SCOPED_TRACE(amplitude);
    // Each amplitude gets a fresh stage, since this is about the very first block and adaptation
    // from the other amplitude must not carry over.
    LinearStage stage;
    std::vector<float> render(kBlockSize);
    // Alternating signs give a signal with zero mean in which every sample still has the same
    // square, so the block energy depends on the amplitude alone.
    for (size_t k = 0; k < kBlockSize; ++k) render[k] = k % 2 ? amplitude : -amplitude;
    const SubtractorOutput& out = stage.Process(render, Constant(0.f));
    // By the formula 2 * 64 * a^2, 31.25 gives 125000 and 32 gives 131072, so the two amplitudes
    // fall on either side of the limit.
    EXPECT_EQ(out.x2 > 128000.f, amplitude > 31.25f);
    EXPECT_EQ(stage.subtractor.ShadowStepSize()[10] > 0.f, amplitude > 31.25f);
  }
}

// Speech at 16 kHz, peaking near half of full scale in the 16-bit range.
std::vector<float> Speech(double seconds) {
  const kivo_test::SpokenWav spoken = kivo_test::Speak(
      "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore. "
      "Peter Piper picked a peck of pickled peppers. How much wood would a woodchuck chuck.",
      "speech.wav", "-s 170");
  // An empty result stands for failed synthesis and callers must check for it. Returning here also
  // keeps the modulo and the division by the peak below away from an empty recording.
  if (spoken.status != 0 || !spoken.readable || spoken.samples.empty()) return {};
  // espeak-ng speaks at 22050 Hz: take it to 16 kHz by linear interpolation,
  // enough for a far-end test signal.
  const double step = static_cast<double>(spoken.rate) / 16000.0;
  std::vector<float> once;
  // The bound t + 1 keeps the right-hand neighbour i + 1 inside the recording. At 22050 Hz the
  // step is 1.378125, so output 2 lies at t = 2.75625 and mixes samples 2 and 3 with weights
  // 0.24375 and 0.75625.
  for (double t = 0; t + 1 < spoken.samples.size(); t += step) {
    const size_t i = static_cast<size_t>(t);
    const double f = t - static_cast<double>(i);
    once.push_back(static_cast<float>((1 - f) * spoken.samples[i] + f * spoken.samples[i + 1]));
  }
  float peak = 0.f;
  for (float v : once) peak = std::max(peak, std::fabs(v));
  std::vector<float> speech(static_cast<size_t>(seconds * 16000));
  // The recording is repeated from its start until the requested length is filled, and the peak is
  // scaled to 16384, half of 32768.
  for (size_t n = 0; n < speech.size(); ++n) speech[n] = once[n % once.size()] * 16384.f / peak;
  return speech;
}

// A room of 560 taps: the direct path at 10 ms (gain 0.6), then a noise tail
// decaying by 60 dB in 0.1 s; fixed seed.
std::vector<float> Room() {
  std::vector<float> h(560, 0.f);
  h[160] = 0.6f;
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.f, 0.05f);
  for (size_t n = 161; n < h.size(); ++n) {
    // The exponent reaches -3 after 1600 samples, an amplitude factor of 1/1000. The room ends
    // before that: at the last tap, 559, the factor is about 0.18, or 15 dB down.
    h[n] = noise(rng) * static_cast<float>(std::pow(10.0, -3.0 * (n - 161) / 1600.0));
  }
  return h;
}

// Direct convolution cut to the length of x, plus seeded noise so that runs repeat. The input must
// not be empty, because the energy is divided by its size.
std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h,
                            unsigned seed) {
  std::vector<float> y(x.size(), 0.f);
  for (size_t n = 0; n < x.size(); ++n) {
    float sum = 0.f;
    // For the first samples only n + 1 taps have input to read; without the limit n - j would run
    // below index 0. Input before the start counts as silence.
    const size_t taps = std::min(h.size(), n + 1);
    for (size_t j = 0; j < taps; ++j) sum += h[j] * x[n - j];
    y[n] = sum;
  }
  // Capture noise 40 dB below the echo.
  double energy = 0;
  for (float v : y) energy += static_cast<double>(v) * v;
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.f,
                                        static_cast<float>(0.01 * std::sqrt(energy / y.size())));
  for (float& v : y) v += noise(rng);
  return y;
}

// Energy of y over energy of e in dB, from sample `from` on. A residual with a tenth of the
// amplitude gives 20 dB. e must be at least as long as y, so callers trim y first; the floor of
// 1e-9 avoids dividing by zero when the residual is silent.
double EchoReductionDb(const std::vector<float>& y, const std::vector<float>& e, size_t from) {
  double ey = 0, ee = 0;
  for (size_t n = from; n < y.size(); ++n) {
    ey += static_cast<double>(y[n]) * y[n];
    ee += static_cast<double>(e[n]) * e[n];
  }
  return 10.0 * std::log10(ey / std::max(ee, 1e-9));
}

TEST(SubtractorTest, LinearStageOnSpeechThroughARoom) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  const std::vector<float> x = Speech(15.0);
  ASSERT_FALSE(x.empty());
  const std::vector<float> y = Convolve(x, Room(), 3);
  const size_t blocks = x.size() / kBlockSize;

  LinearStage stage;
  std::vector<float> e_main(blocks * kBlockSize);
  // -1 means the event has not happened yet; the lower bounds at the end turn that into a failure.
  int converged_block = -1, usable_block = -1;
  size_t allocations_after_first = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const std::vector<float> render(x.begin() + b * kBlockSize, x.begin() + (b + 1) * kBlockSize);
    const std::vector<float> capture(y.begin() + b * kBlockSize, y.begin() + (b + 1) * kBlockSize);
    // Counting starts after the two block vectors are built, so their allocations are left out.
    // The first block is left out of the sum too.
    kivo_test::AllocationCounter counter;
    const SubtractorOutput& out = stage.Process(render, capture);
    if (b > 0) allocations_after_first += counter.stop();
    std::copy(out.e_main.begin(), out.e_main.end(), e_main.begin() + b * kBlockSize);
    if (converged_block < 0 && stage.state.MainFilterConverged())
      converged_block = static_cast<int>(b);
    if (usable_block < 0 && stage.state.UsableLinearEstimate()) usable_block = static_cast<int>(b);
  }
  // Only the end is scored, so the time the filter needs to adapt does not lower the figure: of
  // 240000 samples, those from 160000 on count.
  const size_t last5s = e_main.size() - 5 * 16000;
  const double ours_db =
      EchoReductionDb(std::vector<float>(y.begin(), y.begin() + e_main.size()), e_main, last5s);

  // speexdsp's linear canceller with the same filter length, on the same
  // signals in 16-bit samples.
  SpeexEchoState* speex = speex_echo_state_init(kBlockSize, 576);
  std::vector<float> e_speex(e_main.size());
  std::vector<spx_int16_t> rec(kBlockSize), play(kBlockSize), out(kBlockSize);
  for (size_t b = 0; b < blocks; ++b) {
    for (size_t k = 0; k < kBlockSize; ++k) {
      // Clamping comes before the conversion because a value beyond the 16-bit range would not
      // survive the narrowing.
      play[k] = static_cast<spx_int16_t>(
          std::lround(std::clamp(x[b * kBlockSize + k], -32768.f, 32767.f)));
      rec[k] = static_cast<spx_int16_t>(
          std::lround(std::clamp(y[b * kBlockSize + k], -32768.f, 32767.f)));
    }
    speex_echo_cancellation(speex, rec.data(), play.data(), out.data());
    for (size_t k = 0; k < kBlockSize; ++k) e_speex[b * kBlockSize + k] = out[k];
  }
  speex_echo_state_destroy(speex);
  const double speex_db =
      EchoReductionDb(std::vector<float>(y.begin(), y.begin() + e_speex.size()), e_speex, last5s);

  // There are 250 blocks of 64 samples in a second at 16 kHz. The speexdsp figure is printed for
  // comparison and no expectation depends on it.
  std::printf("main filter converged after %.2f s, linear estimate usable after %.2f s\n",
              converged_block / 250.0, usable_block / 250.0);
  std::printf("echo reduction over the last 5 s: ours %.1f dB, speexdsp %.1f dB\n", ours_db,
              speex_db);
  EXPECT_GE(converged_block, 0);
  EXPECT_LT(converged_block, 3 * 250);
  EXPECT_GE(usable_block, 0);
  EXPECT_LT(usable_block, 4 * 250);
  EXPECT_GT(ours_db, 15.0);
  EXPECT_EQ(allocations_after_first, 0u);
}

TEST(AecStateTest, InitialStateEndsAfterTwoAndAHalfSecondsOfRender) {
  AecState state{EchoCanceller3Config()};
  std::unique_ptr<RenderDelayBuffer> buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 1);
  SubtractorOutput output;
  output.s_main.fill(0.f);
  output.s_shadow.fill(0.f);
  const std::vector<Spectrum> H2(9, Spectrum{});
  const std::vector<float> h(9 * kBlockSize, 0.f);
  // 101 is above the active limit of 100 (energy above 100^2 * 64); exactly
  // 100 is not.
  for (float amplitude : {100.f, 101.f}) {
    SCOPED_TRACE(amplitude);
    AecState fresh{EchoCanceller3Config()};
    int triggered = 0, ended_at = -1;
    for (int block = 1; block <= 700; ++block) {
      buffer->InsertRenderBlock(Block{std::vector<float>(kBlockSize, amplitude)});
      buffer->PrepareForCapture();
      fresh.Update(DelayEstimateRecord(), H2, h, *buffer->AlignedRender(), Spectrum{}, Spectrum{},
                   output);
      // Counting the blocks that report the transition shows that it is signalled for a single
      // block and not held.
      triggered += fresh.TransitionTriggered() ? 1 : 0;
      if (ended_at < 0 && !fresh.InitialStateActive()) ended_at = block;
    }
    if (amplitude > 100.f) {
      // 625 blocks of 64 samples are 40000 samples, 2.5 s at 16 kHz. The loop goes on to 700, so a
      // second trigger shortly afterwards would show in the count.
      EXPECT_EQ(ended_at, 625);
      EXPECT_EQ(triggered, 1);
    } else {
      EXPECT_EQ(ended_at, -1);
      EXPECT_EQ(triggered, 0);
    }
  }
}

TEST(AecStateTest, EchoPathChangesAndTheLinearFilterSwitch) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  const std::vector<float> x = Speech(6.0);
  ASSERT_FALSE(x.empty());
  const std::vector<float> y = Convolve(x, Room(), 5);
  for (bool use_linear : {true, false}) {
    SCOPED_TRACE(use_linear);
    EchoCanceller3Config config;
    config.filter.use_linear_filter = use_linear;
    LinearStage stage(config);
    bool ever_usable = false;
    for (size_t b = 0; b < x.size() / kBlockSize; ++b) {
      stage.Process(
          std::vector<float>(x.begin() + b * kBlockSize, x.begin() + (b + 1) * kBlockSize),
          std::vector<float>(y.begin() + b * kBlockSize, y.begin() + (b + 1) * kBlockSize));
      ever_usable = ever_usable || stage.state.UsableLinearEstimate();
    }
    EXPECT_EQ(ever_usable, use_linear);
    // The checks below need estimates learnt with the linear filter in use, so the other
    // configuration stops here.
    if (!use_linear) continue;
    // ERL and ERLE have moved from their start values by now.
    ASSERT_LT(stage.state.ErlTimeDomain(), 1000.f);
    // Without this the reset check below would prove nothing, as an ERLE still at its start value
    // of 1 would pass it.
    ASSERT_GT(stage.state.Erle()[10], 1.f);
    // A gain change resets the ERLE only; a delay change both.
    stage.state.HandleEchoPathChange(
        EchoPathVariability(true, EchoPathVariability::DelayAdjustment::kNone, false));
    EXPECT_EQ(stage.state.Erle()[10], 1.f);
    EXPECT_LT(stage.state.ErlTimeDomain(), 1000.f);
    // The delay change has to follow the gain change, since the check that the ERL survives the
    // latter needs an ERL not yet reset.
    stage.state.HandleEchoPathChange(
        EchoPathVariability(false, EchoPathVariability::DelayAdjustment::kNewDetectedDelay, false));
    // After a new delay the estimate must count as unusable at once, without waiting for another
    // block, and the initial state begins again.
    EXPECT_FALSE(stage.state.UsableLinearEstimate());
    EXPECT_TRUE(stage.state.InitialStateActive());
  }
}

}  // namespace
}  // namespace webrtcimported
