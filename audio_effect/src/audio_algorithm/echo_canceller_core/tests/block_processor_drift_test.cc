// The block processor's clock-drift verdict when the delay search reports a
// drift throughout: taken while the adaptive filter shows no steady clear
// echo peak, set aside while the filter holds its peak at one tap, and while
// the echo stays at one place in the render through an alignment that the
// search moves and moves back.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_processor.h"

namespace webrtcimported {
namespace {

constexpr int kBlocksPerSecond = static_cast<int>(kNumBlocksPerSecond);

// A delay search that has found the echo at 10 blocks and reports a clock
// drift at every block.
class DriftingSearch final : public RenderDelayController {
 public:
  void Reset(bool) override {}
  void NoteRenderCall() override {}
  DelayEstimateRecord EstimateDelay(const DecimatedRenderRing&, size_t,
                                    kivocore::span<const float>) override {
    return DelayEstimateRecord(DelayEstimateRecord::Quality::kConverged, 10);
  }
  bool HasClockDrift() const override { return true; }
};

// An echo remover whose filter shows its peak where the scene puts it, and
// that notes the drift verdict of every block.
class ScriptedFilter final : public EchoRemover {
 public:
  // peak(n): the clear peak in block n, in taps, or -1 for none.
  ScriptedFilter(int (*peak)(int), std::vector<bool>* drift) : peak_(peak), drift_(drift) {}
  void GetMetrics(EchoMetrics*) const override {}
  void ProcessCapture(EchoPathVariability variability, bool, const DelayEstimateRecord&,
                      AlignedRenderView*, std::vector<std::vector<float>>*) override {
    drift_->push_back(variability.clock_drift);
    ++block_;
  }
  void SetEchoLeakageFlag(bool) override {}
  int FilterPeak() const override { return peak_(block_); }

 private:
  int (*peak_)(int);
  std::vector<bool>* drift_;
  int block_ = 0;
};

// Eight seconds of independent noise on render and capture, block by block.
void FeedNoise(BlockProcessor* processor) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.f, 1000.f);
  std::vector<std::vector<float>> render(1, std::vector<float>(kBlockSize)), capture = render;
  for (int n = 0; n < 8 * kBlocksPerSecond; ++n) {
    for (float& v : render[0]) v = noise(rng);
    for (float& v : capture[0]) v = noise(rng);
    processor->BufferRender(render);
    processor->ProcessCapture(false, false, &capture);
  }
}

struct PeakScene {
  const char* name;
  int (*peak)(int block);
  // The share of blocks in seconds 4-8 with a drift verdict.
  double drift_share;
};

TEST(BlockProcessorDriftTest, TakesTheSearchsDriftUnlessTheFilterHoldsItsPeak) {
  const PeakScene scenes[] = {
      {"the filter's peak at one tap", [](int) { return 60; }, 0.0},
      {"the filter's peak jittering between two taps", [](int n) { return 60 + n % 2; }, 0.0},
      // 0.02 %: a tap every 5000 samples, 78 blocks.
      {"the filter's peak moving under a drift of 0.02 %", [](int n) { return 60 + n / 78; }, 1.0},
      {"no clear peak", [](int) { return -1; }, 1.0},
      // Held by the processor for seconds after it was last seen, a peak
      // is no evidence of where the echo is now.
      {"a peak seen for the first 2.5 s only",
       [](int n) { return n < 5 * kBlocksPerSecond / 2 ? 60 : -1; }, 1.0},
  };
  for (const PeakScene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    const EchoCanceller3Config config;
    std::vector<bool> drift;
    auto processor = BlockProcessor::Create(config, 16000, RenderDelayBuffer::Create(config, 1),
                                            std::make_unique<DriftingSearch>(),
                                            std::make_unique<ScriptedFilter>(scene.peak, &drift),
                                            std::make_unique<TdeDelayEstimator>());
    FeedNoise(processor.get());
    ASSERT_EQ(drift.size(), static_cast<size_t>(8 * kBlocksPerSecond));
    int drifting = 0;
    for (int n = 4 * kBlocksPerSecond; n < 8 * kBlocksPerSecond; ++n) drifting += drift[n] ? 1 : 0;
    EXPECT_NEAR(drifting / (4.0 * kBlocksPerSecond), scene.drift_share, 0.01);
  }
}

// A delay search that reports a clock drift at every block and places the
// echo where the scene says, in blocks.
class MovingSearch final : public RenderDelayController {
 public:
  explicit MovingSearch(int (*delay)(int)) : delay_(delay) {}
  void Reset(bool) override {}
  void NoteRenderCall() override {}
  DelayEstimateRecord EstimateDelay(const DecimatedRenderRing&, size_t,
                                    kivocore::span<const float>) override {
    return DelayEstimateRecord(DelayEstimateRecord::Quality::kConverged,
                               static_cast<size_t>(delay_(block_++)));
  }
  bool HasClockDrift() const override { return true; }

 private:
  int (*delay_)(int);
  int block_ = 0;
};

// An echo remover whose filter holds an echo at a place in the render the
// scene gives (in samples, -1: no clear peak), seen from the alignment the
// processor sets: a filter shift keeps what it learnt, a new alignment
// leaves the old peak in place until the filter has learnt the echo again.
class FilterOnAnEcho final : public EchoRemover {
 public:
  FilterOnAnEcho(int (*echo)(int), std::vector<bool>* drift) : echo_(echo), drift_(drift) {}
  void GetMetrics(EchoMetrics*) const override {}
  void ProcessCapture(EchoPathVariability variability, bool, const DelayEstimateRecord& delay,
                      AlignedRenderView*, std::vector<std::vector<float>>*) override {
    drift_->push_back(variability.clock_drift);
    if (variability.delay_change != EchoPathVariability::DelayAdjustment::kNone) {
      stale_peak_ = aligned_ ? LearntPeak() : -1;
      alignment_ = static_cast<int>(delay.delay);
      aligned_ = true;
      relearning_blocks_ = kRelearnBlocks;
    } else if (relearning_blocks_ > 0) {
      --relearning_blocks_;
    }
    ++block_;
  }
  void SetEchoLeakageFlag(bool) override {}
  int FilterPeak() const override { return relearning_blocks_ > 0 ? stale_peak_ : LearntPeak(); }
  void ShiftFilters(int partitions) override { alignment_ -= partitions; }

 private:
  static constexpr int kRelearnBlocks = 3 * kBlocksPerSecond / 10;
  int LearntPeak() const {
    const int echo = echo_(block_);
    const int tap = echo - alignment_ * static_cast<int>(kBlockSize);
    return echo >= 0 && tap >= 0 ? tap : -1;
  }
  int (*echo_)(int);
  std::vector<bool>* drift_;
  int block_ = 0;
  int alignment_ = 0;
  bool aligned_ = false;
  int stale_peak_ = -1;
  int relearning_blocks_ = 0;
};

struct MoveScene {
  const char* name;
  int (*search)(int block);
  int (*echo)(int block);
  // The share of blocks from `from_s` to `to_s` with a drift verdict.
  double from_s, to_s;
  double drift_share;
};

TEST(BlockProcessorDriftTest, KeepsTheEvidenceOfASteadyEchoThroughASearchMove) {
  constexpr int kEcho = 10 * static_cast<int>(kBlockSize) + 60;
  const MoveScene scenes[] = {
      // The search places the echo 16 ms early for 0.6 s from 3 s.
      {"the search moving the alignment and back on an echo that stays",
       [](int n) { return n >= 3 * kBlocksPerSecond && n < 18 * kBlocksPerSecond / 5 ? 6 : 10; },
       [](int) { return kEcho; }, 2.5, 8.0, 0.0},
      // The echo moves 40 ms at 3 s, the filter loses it, the search follows
      // 0.2 s later: the new place has been steady for no time.
      {"an echo that jumped", [](int n) { return n < 16 * kBlocksPerSecond / 5 ? 10 : 20; },
       [](int n) {
         if (n < 3 * kBlocksPerSecond) return kEcho;
         if (n < 16 * kBlocksPerSecond / 5) return -1;
         return kEcho + 10 * static_cast<int>(kBlockSize);
       },
       4.2, 5.2, 1.0},
      // 0.02 %: a tap every 5000 samples, 78 blocks.
      {"an echo drifting by 0.02 % through the same search move",
       [](int n) { return n >= 3 * kBlocksPerSecond && n < 18 * kBlocksPerSecond / 5 ? 6 : 10; },
       [](int n) { return kEcho + n / 78; }, 2.5, 8.0, 1.0},
  };
  for (const MoveScene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    const EchoCanceller3Config config;
    std::vector<bool> drift;
    auto processor = BlockProcessor::Create(config, 16000, RenderDelayBuffer::Create(config, 1),
                                            std::make_unique<MovingSearch>(scene.search),
                                            std::make_unique<FilterOnAnEcho>(scene.echo, &drift),
                                            std::make_unique<TdeDelayEstimator>());
    FeedNoise(processor.get());
    ASSERT_EQ(drift.size(), static_cast<size_t>(8 * kBlocksPerSecond));
    const int from = static_cast<int>(scene.from_s * kBlocksPerSecond);
    const int to = static_cast<int>(scene.to_s * kBlocksPerSecond);
    int drifting = 0;
    for (int n = from; n < to; ++n) drifting += drift[n] ? 1 : 0;
    EXPECT_NEAR(static_cast<double>(drifting) / (to - from), scene.drift_share, 0.01);
  }
}

}  // namespace
}  // namespace webrtcimported
