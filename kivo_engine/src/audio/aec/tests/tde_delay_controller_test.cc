/*
 * Checks how an echo lag in samples becomes a delay in whole 160-sample frames, first with
 * hand-picked lags passed straight to the conversion, then through render buffer and controller
 * together. There each 10 ms render frame is inserted and prepared before the controller reads the
 * downsampled render with the capture frame of the same moment. The tests on speech skip when none
 * can be had. Where allocations are counted, counting starts after the first frame.
 */
#include "kivo_engine/src/audio/aec/tde_delay_controller.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/audio/aec/tde_render_buffer.h"
#include "kivo_engine/src/audio/aec/tests/aec_test_audio.h"

namespace kivo {
namespace {

TEST(ComputeBufferDelay, SamplesBecomeFramesAfterFiveMillisecondsOfHeadroom) {
  struct Case {
    uint64_t samples, frames;
  };
  const Case cases[] = {{1839, 10}, {239, 0}, {79, 0}, {0, 0}, {240, 1}, {399, 1}, {400, 2}};
  // The headroom of 80 samples comes off first, then the division by 160 truncates: 1839 gives
  // 1759 / 160 = 10, and 400 gives exactly 2. A lag below the headroom, such as 79, must end at 0
  // and not wrap around as an unsigned difference would.
  for (const Case& c : cases) {
    const DelayEstimate e = ComputeBufferDelay(
        DelayEstimate::None(), 1, 80, 160, DelayEstimate::Of(DelayEstimate::kRefined, c.samples));
    EXPECT_EQ(e.delay, c.frames) << c.samples;
    EXPECT_TRUE(e.has_estimate);
    EXPECT_EQ(e.quality, DelayEstimate::kRefined);
  }
}

TEST(ComputeBufferDelay, HysteresisHoldsBackARiseOfOneFrameOnly) {
  struct Case {
    DelayEstimate current;
    uint64_t new_frames, expected;
  };
  const Case cases[] = {
      {DelayEstimate::Of(1, 10), 11, 10},
      {DelayEstimate::Of(1, 10), 12, 12},
      {DelayEstimate::Of(1, 10), 9, 9},
      // A held delay of 0 is a delay: a rise to 1 is held back as from any other.
      {DelayEstimate::Of(1, 0), 1, 0},
      {DelayEstimate::Of(1, 0), 2, 2},
      // Without a current delay nothing is held back.
      {DelayEstimate::None(), 1, 1},
  };
  for (const Case& c : cases) {
    // Inverts the conversion, so each lag lands exactly on new_frames: 11 frames become 1840
    // samples, and (1840 - 80) / 160 is 11 again. Only the hysteresis can then make the result
    // differ.
    DelayEstimate estimate = DelayEstimate::Of(1, 80 + 160 * c.new_frames);
    // An arbitrary non-zero count, to show that it is carried over from the estimate even when the
    // old delay is held.
    estimate.blocks_since_last_change = 7;
    const DelayEstimate e = ComputeBufferDelay(c.current, 1, 80, 160, estimate);
    EXPECT_EQ(e.delay, c.expected) << c.current.delay << " -> " << c.new_frames;
    EXPECT_EQ(e.blocks_since_last_change, 7u);
  }
}

// The controller's delay in frames over speech whose echo comes `delay_s`
// later (from `switch_at` on, `then_s` later), render inserted before each
// capture frame as the block processor does.
struct ControllerRun {
  DelayEstimate first_answer;  // the first answer with an estimate
  DelayEstimate last;
  size_t allocations_after_first_frame = 0;
};

// The speech must hold at least one whole frame, because the allocation counter is created inside
// the loop.
ControllerRun RunController(const std::vector<float>& speech, double delay_s, double then_s,
                            size_t switch_at) {
  const AecConfig config;
  TdeRenderBuffer buffer(config, 16000);
  TdeDelayController controller(config, 16000);
  controller.Reset(true);
  std::vector<float> capture =
      kivo_aec_test::Echo(speech, 16000, delay_s, kivo_aec_test::SmallRoom(), 30.0, 1);
  const std::vector<float> later =
      kivo_aec_test::Echo(speech, 16000, then_s, kivo_aec_test::SmallRoom(), 30.0, 2);
  // Only the capture changes at the switch; the render runs on. A switch_at of speech.size()
  // replaces no sample that the loop reads, which gives a constant delay.
  std::copy(later.begin() + static_cast<std::ptrdiff_t>(std::min(switch_at, later.size())),
            later.end(),
            capture.begin() + static_cast<std::ptrdiff_t>(std::min(switch_at, later.size())));
  ControllerRun run;
  std::optional<kivo_test::AllocationCounter> counter;
  for (size_t start = 0; start + 160 <= speech.size(); start += 160) {
    const kivocore::span<const float> render(speech.data() + start, 160);
    const kivocore::span<const float> frame(capture.data() + start, 160);
    buffer.Insert(render);
    // The reset comes before GetDelay, so this frame's answer already starts from the reset state.
    if (buffer.PrepareCaptureProcessing() == TdeRenderBuffer::kRenderUnderrun)
      controller.Reset(false);
    const DelayEstimate d = controller.GetDelay(buffer.downsampled_render(), frame);
    if (d.has_estimate && !run.first_answer.has_estimate) run.first_answer = d;
    // Overwritten even by an answer without an estimate, so the checks on it show the state at the
    // very end of the speech.
    run.last = d;
    if (start == 0) counter.emplace();
  }
  run.allocations_after_first_frame = counter->stop();
  return run;
}

TEST(TdeDelayController, ZeroAndOneFrameDelaysAreDelays) {
  std::string why;
  const std::vector<float> speech = kivo_aec_test::Speech(16000, &why);
  if (speech.empty()) GTEST_SKIP() << why;
  struct Case {
    double delay_s;
    uint64_t frames;
  };
  // 4 ms: 64 samples, under the headroom; 20 ms: 320 samples, 1.5 frames.
  const Case cases[] = {{0.004, 0}, {0.020, 1}, {0.100, 9}};
  // 20 ms and 100 ms come to 1.5 and 9.5 frames after the headroom, (1600 - 80) / 160 for the
  // latter, so an estimate a few samples off still truncates to the same frame count.
  for (const Case& c : cases) {
    const ControllerRun run = RunController(speech, c.delay_s, c.delay_s, speech.size());
    EXPECT_TRUE(run.last.has_estimate) << c.delay_s;
    EXPECT_EQ(run.last.delay, c.frames) << c.delay_s;
    EXPECT_EQ(run.last.quality, DelayEstimate::kRefined) << c.delay_s;
    EXPECT_EQ(run.allocations_after_first_frame, 0u);
  }
}

TEST(TdeDelayController, AFallToZeroFramesIsTaken) {
  std::string why;
  const std::vector<float> speech = kivo_aec_test::Speech(16000, &why);
  if (speech.empty()) GTEST_SKIP() << why;
  // 100 ms first (9 frames), then the echo comes 4 ms after the render.
  const ControllerRun run = RunController(speech, 0.100, 0.004, speech.size() / 3);
  // Proves that the longer delay was found first, so the 0 at the end is a real fall. Hysteresis
  // holds back rises only.
  EXPECT_EQ(run.first_answer.delay, 9u);
  EXPECT_TRUE(run.last.has_estimate);
  EXPECT_EQ(run.last.delay, 0u);
}

TEST(TdeDelayController, ResampledRatesAllocateNothingPerFrame) {
  for (int rate : {44100, 48000}) {
    const AecConfig config;
    TdeRenderBuffer buffer(config, rate);
    TdeDelayController controller(config, rate);
    const size_t frame = static_cast<size_t>(rate / 100);
    std::mt19937 rng(2);
    std::normal_distribution<float> noise(0.f, 3000.f);
    std::vector<float> render(frame), capture(frame);
    std::optional<kivo_test::AllocationCounter> counter;
    for (int f = 0; f < 50; ++f) {
      for (size_t i = 0; i < frame; ++i) {
        // Taken before the render is refilled, so the capture is the previous frame's render at
        // half level, an echo 10 ms late. The first capture frame is all zeros.
        capture[i] = 0.5f * render[i];
        render[i] = noise(rng);
      }
      buffer.Insert(render);
      buffer.PrepareCaptureProcessing();
      controller.GetDelay(buffer.downsampled_render(), capture);
      if (f == 0) counter.emplace();
    }
    EXPECT_EQ(counter->stop(), 0u) << rate;
  }
}

TEST(TdeDelayController, NoAnswerBeforeTheEstimatorHasOne) {
  const AecConfig config;
  TdeRenderBuffer buffer(config, 16000);
  TdeDelayController controller(config, 16000);
  const std::vector<float> silence(160, 0.f);
  // Silence gives the matched filters nothing to adapt to, so no frame may yield an estimate, not
  // even one of delay 0.
  for (int i = 0; i < 30; ++i) {
    buffer.Insert(silence);
    buffer.PrepareCaptureProcessing();
    EXPECT_FALSE(controller.GetDelay(buffer.downsampled_render(), silence).has_estimate);
  }
}

}  // namespace
}  // namespace kivo
