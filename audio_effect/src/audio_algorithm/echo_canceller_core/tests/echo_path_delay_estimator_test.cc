#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_path_delay_estimator.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_controller.h"

namespace webrtcimported {
namespace {

using Block = std::vector<std::vector<float>>;

// Render noise leads the capture by delay_samples; every block goes through
// a render delay buffer, and estimate(ring, capture band) is called once per
// capture block. Answers the results in order.
template <typename Estimate>
std::vector<DelayEstimateRecord> RunDelayedNoise(const EchoCanceller3Config& config,
                                                 size_t delay_samples, int blocks,
                                                 Estimate estimate) {
  const auto render_buffer = RenderDelayBuffer::Create(config, 1);
  std::mt19937 rng(21);
  std::normal_distribution<float> noise(0.f, 3000.f);
  std::vector<float> signal(static_cast<size_t>(blocks) * kBlockSize + delay_samples, 0.f);
  for (size_t n = delay_samples; n < signal.size(); ++n) signal[n] = noise(rng);
  Block render(1, std::vector<float>(kBlockSize));
  std::vector<float> capture(kBlockSize);
  std::vector<DelayEstimateRecord> results;
  for (int b = 0; b < blocks; ++b) {
    std::copy_n(signal.begin() + delay_samples + b * kBlockSize, kBlockSize, render[0].begin());
    std::copy_n(signal.begin() + b * kBlockSize, kBlockSize, capture.begin());
    render_buffer->InsertRenderBlock(render);
    render_buffer->PrepareForCapture();
    results.push_back(estimate(render_buffer->DecimatedRender(), capture));
  }
  return results;
}

// A decimated lag of 100 is 400 samples at factor 4 and 800 at factor 8.
TEST(EchoPathDelayEstimatorTest, LagIsScaledToSamples) {
  for (size_t factor : {4u, 8u}) {
    EchoCanceller3Config config;
    config.delay.down_sampling_factor = factor;
    EchoPathDelayEstimator estimator(config);
    const size_t delay_samples = factor * 100;
    const auto results =
        RunDelayedNoise(config, delay_samples, 200,
                        [&](const DecimatedRenderRing& ring, const std::vector<float>& c) {
                          return estimator.EstimateDelay(ring, c);
                        });
    size_t found = 0;
    for (const auto& result : results) {
      if (!result.has_estimate) continue;
      ++found;
      ASSERT_EQ(result.delay, factor * 100) << factor;
    }
    EXPECT_GT(found, 50u) << factor;
  }
}

// After a result, 125 more equal results leave the filters; the 126th
// equal one restarts them (the aggregator keeps its votes), so the next
// block has no reliable filter and reports no estimate.
TEST(EchoPathDelayEstimatorTest, RestartAfter126EqualResults) {
  const EchoCanceller3Config config;
  EchoPathDelayEstimator estimator(config);
  const auto results = RunDelayedNoise(
      config, 400, 400, [&](const DecimatedRenderRing& ring, const std::vector<float>& c) {
        return estimator.EstimateDelay(ring, c);
      });
  size_t run = 1;
  bool saw_restart = false;
  for (size_t i = 1; i < results.size(); ++i) {
    if (results[i].has_estimate == results[i - 1].has_estimate &&
        results[i].delay == results[i - 1].delay) {
      ++run;
      ASSERT_LE(run, 127u) << "block " << i;
      continue;
    }
    if (run == 127 && results[i - 1].delay == 400) {
      EXPECT_FALSE(results[i].has_estimate);
      saw_restart = true;
    }
    run = 1;
  }
  EXPECT_TRUE(saw_restart);
}

// Render noise with the capture its echo at before_samples, from block
// jump_block on at after_samples; from block pause_block on the render is
// silent (the far end pausing). The estimator's results, in order.
std::vector<DelayEstimateRecord> RunJumpThenPause(size_t before_samples, size_t after_samples,
                                                  int jump_block, int pause_block, int blocks) {
  const EchoCanceller3Config config;
  EchoPathDelayEstimator estimator(config);
  const auto render_buffer = RenderDelayBuffer::Create(config, 1);
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.f, 3000.f);
  const size_t length = static_cast<size_t>(blocks) * kBlockSize;
  std::vector<float> x(length, 0.f);
  for (size_t n = 0; n < static_cast<size_t>(pause_block) * kBlockSize; ++n) x[n] = noise(rng);
  Block render(1, std::vector<float>(kBlockSize));
  std::vector<float> capture(kBlockSize);
  std::vector<DelayEstimateRecord> results;
  for (int b = 0; b < blocks; ++b) {
    const size_t delay = b < jump_block ? before_samples : after_samples;
    for (size_t i = 0; i < kBlockSize; ++i) {
      const size_t n = static_cast<size_t>(b) * kBlockSize + i;
      render[0][i] = x[n];
      capture[i] = n >= delay ? x[n - delay] : 0.f;
    }
    render_buffer->InsertRenderBlock(render);
    render_buffer->PrepareForCapture();
    results.push_back(estimator.EstimateDelay(render_buffer->DecimatedRender(), capture));
  }
  return results;
}

// The far end pausing restarts the filters after 126 blocks without a
// reliable lag. A jump to a later lag found in a burst of render too short
// for the run (the filter that held the old path peaks at the new lag, its
// old taps holding its votes out, and the filter beyond it peaks there too)
// is taken at that restart, before the far end speaks again (jumps of 60 to
// 80 ms within that filter's window, bursts of 14 to 28 blocks); without a
// jump, or after a jump taken before the pause (a pause long enough for a
// second restart, whose fresh filters follow the render's fading history),
// the delay stays.
TEST(EchoPathDelayEstimatorTest, JumpFoundBeforeAPauseIsTakenInIt) {
  struct Case {
    size_t before_samples, after_samples;
    int render_blocks_after_jump;
    size_t expected;
  };
  constexpr int kJumpBlock = 750;
  constexpr int kPauseBlocks = 400;
  for (const Case& c :
       {Case{640, 1920, 20, 1920}, Case{640, 1920, 14, 1920}, Case{640, 1920, 28, 1920},
        Case{640, 1600, 20, 1600}, Case{320, 1600, 20, 1600}, Case{480, 1760, 20, 1760},
        Case{640, 640, 20, 640}, Case{640, 1920, 200, 1920}}) {
    const int pause_block = kJumpBlock + c.render_blocks_after_jump;
    const auto results = RunJumpThenPause(c.before_samples, c.after_samples, kJumpBlock,
                                          pause_block, pause_block + kPauseBlocks);
    int last = -1;
    for (size_t b = 0; b < results.size(); ++b) {
      if (results[b].has_estimate) last = static_cast<int>(b);
    }
    ASSERT_GE(last, 0);
    EXPECT_EQ(results[static_cast<size_t>(last)].delay, c.expected)
        << c.after_samples << " " << c.render_blocks_after_jump;
  }
}

TEST(EchoPathDelayEstimatorTest, SilentRenderGivesNoEstimate) {
  const EchoCanceller3Config config;
  EchoPathDelayEstimator estimator(config);
  DecimatedRenderRing ring(2448);
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.f, 3000.f);
  std::vector<float> capture(kBlockSize);
  for (int b = 0; b < 300; ++b) {
    for (float& v : capture) v = noise(rng);
    ASSERT_FALSE(estimator.EstimateDelay(ring, capture).has_estimate);
  }
  EXPECT_EQ(estimator.Clockdrift(), ClockdriftDetector::Level::kNone);
}

// The delay in samples less 32 of headroom, in whole blocks.
TEST(RenderDelayControllerTest, BufferDelayFromAnEstimate) {
  struct Case {
    size_t estimate_samples;
    size_t blocks;
  };
  for (const Case& c :
       {Case{0, 0}, Case{95, 0}, Case{96, 1}, Case{159, 1}, Case{160, 2}, Case{32 + 64 * 40, 40}}) {
    const DelayEstimateRecord result = ComputeBufferDelay(
        DelayEstimateRecord(), 0, 32,
        DelayEstimateRecord(DelayEstimateRecord::Quality::kConverged, c.estimate_samples));
    EXPECT_EQ(result.delay, c.blocks) << c.estimate_samples;
    EXPECT_EQ(result.quality, DelayEstimateRecord::Quality::kConverged);
  }
}

// From 5 blocks with a hysteresis of 1: 6 stays at 5, 7 and 4 pass.
TEST(RenderDelayControllerTest, HysteresisAgainstSmallIncreases) {
  const DelayEstimateRecord current(DelayEstimateRecord::Quality::kConverged, 5);
  for (const auto& [blocks, expected] :
       {std::pair{6u, 5u}, std::pair{7u, 7u}, std::pair{4u, 4u}, std::pair{5u, 5u}}) {
    const DelayEstimateRecord estimate(DelayEstimateRecord::Quality::kConverged, 32 + 64 * blocks);
    EXPECT_EQ(ComputeBufferDelay(current, 1, 32, estimate).delay, expected) << blocks;
    // Without hysteresis every increase passes.
    EXPECT_EQ(ComputeBufferDelay(current, 0, 32, estimate).delay, blocks) << blocks;
  }
}

// The controller turns a found lag into blocks and keeps its last answer
// while the estimator has nothing new.
TEST(RenderDelayControllerTest, DelayOfDelayedNoise) {
  const EchoCanceller3Config config;
  const auto controller = RenderDelayController::Create(config, 16000);
  controller->Reset(true);
  // 100 decimated samples: 400 samples, (400 - 32) / 64 = 5 blocks.
  const auto results = RunDelayedNoise(
      config, 400, 100, [&](const DecimatedRenderRing& ring, const std::vector<float>& c) {
        return controller->EstimateDelay(ring, 0, c);
      });
  EXPECT_FALSE(results.front().has_estimate);
  EXPECT_TRUE(results.back().has_estimate);
  EXPECT_EQ(results.back().delay, 5u);
  EXPECT_FALSE(controller->HasClockDrift());
}

}  // namespace
}  // namespace webrtcimported
