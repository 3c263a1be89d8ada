#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_processor.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_processor_metrics.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace webrtcimported {
namespace {

using Block = std::vector<std::vector<float>>;

struct RemoverCalls {
  int process_capture = 0;
  std::vector<EchoPathVariability::DelayAdjustment> delay_changes;
  bool leakage = false;
};

class RecordingEchoRemover final : public EchoRemover {
 public:
  explicit RecordingEchoRemover(RemoverCalls* calls) : calls_(calls) {}
  void GetMetrics(EchoMetrics* metrics) const override {
    metrics->erl_db = 1.5;
    metrics->erle_db = 2.5;
  }
  void ProcessCapture(EchoPathVariability variability, bool, const DelayEstimateRecord&,
                      AlignedRenderView*, std::vector<std::vector<float>>*) override {
    ++calls_->process_capture;
    calls_->delay_changes.push_back(variability.delay_change);
  }
  void SetEchoLeakageFlag(bool leakage) override { calls_->leakage = leakage; }

 private:
  RemoverCalls* calls_;
};

// Collects the print-log's lines while it lives.
class LogLines {
 public:
  LogLines() {
    lines().clear();
    redirect_print_string_to_oslog(&Collect);
  }
  ~LogLines() { unregister_redirect_print_string_to_oslog(&Collect); }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> collected;
    return collected;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& line : lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  static int Collect(int, const char* line) {
    lines().emplace_back(line);
    return 0;
  }
};

Block NoiseBlock(size_t num_bands, std::mt19937* rng) {
  std::normal_distribution<float> noise(0.f, 1000.f);
  Block block(num_bands, std::vector<float>(kBlockSize));
  for (auto& band : block) {
    for (float& v : band) v = noise(*rng);
  }
  return block;
}

struct Fixture {
  explicit Fixture(int rate, bool with_controller = true) {
    const EchoCanceller3Config config;
    auto buffer = RenderDelayBuffer::Create(config, NumBandsForRate(rate));
    render_buffer = buffer.get();
    processor = BlockProcessor::Create(
        config, rate, std::move(buffer),
        with_controller ? RenderDelayController::Create(config, rate) : nullptr,
        std::make_unique<RecordingEchoRemover>(&calls), std::make_unique<TdeDelayEstimator>());
  }
  RemoverCalls calls;
  RenderDelayBuffer* render_buffer;
  std::unique_ptr<BlockProcessor> processor;
};

// Finds, for each capture block with a delay, where the render it echoes lies
// in the aligned view: how many samples after that render the aligned block
// (offset 0) starts. The last finding is kept.
class AlignmentProbe final : public EchoRemover {
 public:
  explicit AlignmentProbe(int* render_lead) : render_lead_(render_lead) {}
  void GetMetrics(EchoMetrics*) const override {}
  void ProcessCapture(EchoPathVariability, bool, const DelayEstimateRecord& delay,
                      AlignedRenderView* view, std::vector<std::vector<float>>* capture) override {
    if (delay.delay == 0) return;
    // Render blocks -3 ... 0, oldest first: 256 samples.
    std::vector<float> history;
    for (int offset = -3; offset <= 0; ++offset) {
      const auto& band = view->Block(offset)[0];
      history.insert(history.end(), band.begin(), band.end());
    }
    const auto& y = (*capture)[0];
    double best = -1.0;
    int best_m = 0;
    for (int m = 0; m + kBlockSize <= history.size(); ++m) {
      double c = 0.0;
      for (size_t n = 0; n < kBlockSize; ++n) c += static_cast<double>(y[n]) * history[m + n];
      if (c > best) {
        best = c;
        best_m = m;
      }
    }
    // The echoed render starts m samples into the history, whose last 64
    // samples are the aligned block.
    *render_lead_ = 192 - best_m;
  }
  void SetEchoLeakageFlag(bool) override {}

 private:
  int* render_lead_;
};

// With the delay found, the render is aligned 64 floor((S - 32) / 64)
// samples behind the capture for an echo delay of S samples: the echoed
// render moved on by the controller's 32 samples of headroom, rounded to
// whole blocks. (The buffer's current delay, which the metrics report, is one
// block less: it leaves out the sub-block that the decimated ring keeps
// unconsumed.)
TEST(BlockProcessorTest, AlignedRenderLeadsTheEchoByTheHeadroom) {
  for (size_t delay_samples : {832u, 1000u, 1920u, 4800u}) {
    const EchoCanceller3Config config;
    int render_lead = -1000;
    auto processor = BlockProcessor::Create(config, 16000, RenderDelayBuffer::Create(config, 1),
                                            RenderDelayController::Create(config, 16000),
                                            std::make_unique<AlignmentProbe>(&render_lead),
                                            std::make_unique<TdeDelayEstimator>());
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.f, 3000.f);
    std::vector<float> signal(400 * kBlockSize + delay_samples, 0.f);
    for (size_t n = delay_samples; n < signal.size(); ++n) signal[n] = noise(rng);
    Block render(1, std::vector<float>(kBlockSize)), capture = render;
    for (size_t b = 0; b < 400; ++b) {
      std::copy_n(signal.begin() + delay_samples + b * kBlockSize, kBlockSize, render[0].begin());
      std::copy_n(signal.begin() + b * kBlockSize, kBlockSize, capture[0].begin());
      processor->BufferRender(render);
      processor->ProcessCapture(false, false, &capture);
    }
    const int aligned = 64 * ((static_cast<int>(delay_samples) - 32) / 64);
    EXPECT_EQ(render_lead, static_cast<int>(delay_samples) - aligned) << delay_samples;
  }
}

TEST(BlockProcessorTest, CaptureBeforeRenderPassesUnchanged) {
  Fixture f(16000);
  std::mt19937 rng(1);
  for (int i = 0; i < 10; ++i) {
    const Block original = NoiseBlock(1, &rng);
    Block capture = original;
    f.processor->ProcessCapture(false, false, &capture);
    EXPECT_EQ(capture, original);
  }
  EXPECT_EQ(f.calls.process_capture, 0);
  EXPECT_EQ(f.render_buffer->CurrentDelay(), 0);
  f.processor->BufferRender(NoiseBlock(1, &rng));
  Block capture = NoiseBlock(1, &rng);
  f.processor->ProcessCapture(false, false, &capture);
  EXPECT_EQ(f.calls.process_capture, 1);
}

// An overrun found while inserting render is answered on the next capture
// block, with one line and a buffer flush for the echo remover.
TEST(BlockProcessorTest, OverrunPrintsOneLineOnTheNextCaptureBlock) {
  LogLines log;
  Fixture f(16000);
  std::mt19937 rng(2);
  Block capture = NoiseBlock(1, &rng);
  f.processor->BufferRender(NoiseBlock(1, &rng));
  f.processor->ProcessCapture(false, false, &capture);  // capture call 1
  // The 152nd render block without capture overruns the decimated ring; the
  // processor acts on the event of the last render block.
  for (int i = 0; i < 152; ++i) f.processor->BufferRender(NoiseBlock(1, &rng));
  EXPECT_EQ(log.Count("Reset due to render buffer overrun"), 0);
  f.processor->ProcessCapture(false, false, &capture);  // capture call 2
  EXPECT_EQ(log.Count("Reset due to render buffer overrun at block  2"), 1);
  EXPECT_EQ(f.calls.delay_changes.back(), EchoPathVariability::DelayAdjustment::kBufferFlush);
  f.processor->ProcessCapture(false, false, &capture);
  EXPECT_EQ(log.Count("Reset due to render buffer overrun"), 1);
  EXPECT_EQ(f.calls.delay_changes.back(), EchoPathVariability::DelayAdjustment::kNone);
}

TEST(BlockProcessorTest, OverrunCategories) {
  struct Case {
    int32_t count;
    int32_t calls;
    int32_t category;
  };
  for (const Case& c :
       {Case{0, 2000, 0}, Case{1300, 2000, 4}, Case{150, 2000, 3}, Case{11, 2000, 2},
        Case{10, 2000, 1}, Case{1, 2000, 1}, Case{101, 2000, 3}, Case{100, 2000, 2}}) {
    EXPECT_EQ(BlockProcessorMetrics::Category(c.count, c.calls), c.category)
        << c.count << " of " << c.calls;
  }
  // Counted over 2500 capture blocks with 2000 render calls, 150 of them
  // overruns.
  BlockProcessorMetrics metrics;
  for (int i = 0; i < 2000; ++i) metrics.UpdateRender(i < 150);
  for (int i = 1; i <= 2500; ++i) {
    metrics.UpdateCapture(false);
    ASSERT_EQ(metrics.MetricsReported(), i == 2500) << i;
  }
  EXPECT_EQ(metrics.LastOverrunCategory(), 3);
  EXPECT_EQ(metrics.LastUnderrunCategory(), 0);
  metrics.UpdateCapture(false);
  EXPECT_FALSE(metrics.MetricsReported());
}

// Five blocks of buffer delay are 40 ms at 8 kHz (8 ms blocks), 20 ms above.
TEST(BlockProcessorTest, MetricsDelayInMilliseconds) {
  for (const auto& [rate, expected_ms] :
       {std::pair{8000, 40}, std::pair{16000, 20}, std::pair{48000, 20}}) {
    Fixture f(rate, false);
    EchoMetrics metrics;
    f.processor->GetMetrics(&metrics);
    EXPECT_EQ(metrics.delay_ms, 0) << rate;
    EXPECT_EQ(metrics.erle_db, 2.5);
    ASSERT_TRUE(f.render_buffer->SetAlignmentDelay(5));
    f.processor->GetMetrics(&metrics);
    EXPECT_EQ(metrics.delay_ms, expected_ms) << rate;
    EXPECT_EQ(metrics.erl_db, 1.5);
  }
}

// Without a delay controller the echo remover runs only once an external
// buffer delay has arrived; the leakage status reaches the remover.
TEST(BlockProcessorTest, ExternalDelayAndLeakage) {
  Fixture f(16000, false);
  std::mt19937 rng(3);
  Block capture = NoiseBlock(1, &rng);
  for (int i = 0; i < 3; ++i) {
    f.processor->BufferRender(NoiseBlock(1, &rng));
    f.processor->ProcessCapture(false, false, &capture);
  }
  EXPECT_EQ(f.calls.process_capture, 0);
  f.processor->SetAudioBufferDelay(40);
  f.processor->BufferRender(NoiseBlock(1, &rng));
  f.processor->ProcessCapture(false, false, &capture);
  EXPECT_EQ(f.calls.process_capture, 1);
  f.processor->UpdateEchoLeakageStatus(true);
  EXPECT_TRUE(f.calls.leakage);
}

}  // namespace
}  // namespace webrtcimported
