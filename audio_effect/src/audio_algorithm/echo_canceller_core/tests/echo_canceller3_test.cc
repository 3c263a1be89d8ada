#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "common_util/testing/allocation_counter.h"

namespace webrtcimported {
namespace {

using Frame = std::vector<std::vector<float>>;

// What the canceller hands to its block processor, kept in storage sized
// before the test runs so that recording allocates nothing.
struct Recording {
  Recording() {
    render.reserve(4096);
    capture.reserve(4096);
    saturation.reserve(4096);
  }
  // Band 0 of each block, and the other bands' first sample.
  std::vector<std::vector<float>> render;
  std::vector<std::vector<float>> capture;
  std::vector<bool> saturation;
  size_t render_bands = 0;
  size_t capture_bands = 0;
};

class RecordingBlockProcessor final : public BlockProcessor {
 public:
  explicit RecordingBlockProcessor(Recording* recording) : recording_(recording) {}
  void GetMetrics(EchoMetrics* metrics) const override { metrics->delay_ms = 0; }
  void SetAudioBufferDelay(size_t) override {}
  void ProcessCapture(bool, bool saturation, std::vector<std::vector<float>>* block) override {
    recording_->capture_bands = block->size();
    if (recording_->capture.size() < recording_->capture.capacity()) {
      recording_->capture.push_back((*block)[0]);
      recording_->saturation.push_back(saturation);
    }
  }
  void BufferRender(const std::vector<std::vector<float>>& block) override {
    recording_->render_bands = block.size();
    if (recording_->render.size() < recording_->render.capacity()) {
      recording_->render.push_back(block[0]);
    }
  }
  void UpdateEchoLeakageStatus(bool) override {}

 private:
  Recording* recording_;
};

// Band b of frame i holds 10000 b + the running sample number (modulo 9000)
// + 1, so that a lost, repeated or reordered sample shows.
Frame MakeFrame(size_t num_bands, size_t frame_length, size_t index) {
  Frame frame(num_bands, std::vector<float>(frame_length));
  for (size_t b = 0; b < num_bands; ++b) {
    for (size_t n = 0; n < frame_length; ++n) {
      frame[b][n] = static_cast<float>(10000 * b + (index * frame_length + n) % 9000 + 1);
    }
  }
  return frame;
}

struct Fixture {
  Fixture(int rate, bool high_pass = false)
      : num_bands(NumBandsForRate(rate)),
        frame_length(static_cast<size_t>(LowestBandRate(rate) / 100)),
        canceller(EchoCanceller3Config(), rate, high_pass,
                  std::make_unique<RecordingBlockProcessor>(&recording)) {}
  Recording recording;
  size_t num_bands;
  size_t frame_length;
  EchoCanceller3 canceller;
};

class EchoCanceller3Rates : public ::testing::TestWithParam<int> {};

// Blocks per capture frame: 2, 3, 2, 3, ... above 8 kHz (160 samples, five
// blocks per two frames) and 1, 1, 1, 2 at 8 kHz (80 samples); the render
// side is blocked the same way, and both streams pass unaltered and in order.
TEST_P(EchoCanceller3Rates, FramesBecomeBlocksWithoutLoss) {
  const int rate = GetParam();
  Fixture f(rate);
  const std::vector<size_t> expected_blocks =
      rate == 8000 ? std::vector<size_t>{1, 1, 1, 2} : std::vector<size_t>{2, 3};
  size_t frame = 0;
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (size_t blocks : expected_blocks) {
      const size_t capture_before = f.recording.capture.size();
      const size_t render_before = f.recording.render.size();
      f.canceller.AnalyzeRender(MakeFrame(f.num_bands, f.frame_length, frame));
      Frame capture = MakeFrame(f.num_bands, f.frame_length, frame);
      f.canceller.AnalyzeCapture(capture);
      f.canceller.ProcessCapture(&capture, false);
      ++frame;
      ASSERT_EQ(f.recording.capture.size() - capture_before, blocks) << "frame " << frame;
      ASSERT_EQ(f.recording.render.size() - render_before, blocks) << "frame " << frame;
    }
  }
  EXPECT_EQ(f.recording.capture_bands, f.num_bands);
  EXPECT_EQ(f.recording.render_bands, f.num_bands);
  for (const auto* stream : {&f.recording.capture, &f.recording.render}) {
    for (size_t i = 0; i < stream->size(); ++i) {
      for (size_t n = 0; n < kBlockSize; ++n) {
        ASSERT_EQ((*stream)[i][n], static_cast<float>(i * kBlockSize + n + 1)) << i << " " << n;
      }
    }
  }
}

// With blocks left as they are, the output is the input 64 samples later,
// in every band.
TEST_P(EchoCanceller3Rates, OutputLagsTheInputBy64Samples) {
  const int rate = GetParam();
  EchoCanceller3 canceller(EchoCanceller3Config(), rate, false);
  const size_t num_bands = NumBandsForRate(rate);
  const size_t frame_length = static_cast<size_t>(LowestBandRate(rate) / 100);
  for (size_t i = 0; i < 10; ++i) {
    Frame capture = MakeFrame(num_bands, frame_length, i);
    canceller.AnalyzeCapture(capture);
    canceller.ProcessCapture(&capture, false);
    for (size_t b = 0; b < num_bands; ++b) {
      for (size_t n = 0; n < frame_length; ++n) {
        const size_t t = i * frame_length + n;
        const float expected = t < kBlockSize ? 0.f : 10000.f * b + (t - kBlockSize) + 1;
        ASSERT_EQ(capture[b][n], expected) << "band " << b << " sample " << t;
      }
    }
  }
  EXPECT_EQ(canceller.GetMetrics().delay_ms, 0);
  EXPECT_EQ(canceller.GetDelayMs(), 0);
  // No echo removed yet: an ERLE of 1, read through the approximate log2
  // (biased by +0.0583 at 1).
  EXPECT_NEAR(canceller.GetErleDb(), 0.f, 0.2f);
}

// After construction nothing per frame allocates, whatever the mix of render
// and capture frames, also while the delay is found and the render aligned
// (noise whose echo arrives 50 ms later).
TEST_P(EchoCanceller3Rates, FramesAllocateNothing) {
  const int rate = GetParam();
  EchoCanceller3 canceller(EchoCanceller3Config(), rate, true);
  const size_t num_bands = NumBandsForRate(rate);
  const size_t frame_length = static_cast<size_t>(LowestBandRate(rate) / 100);
  constexpr size_t kFrames = 200;
  constexpr size_t kEchoFrames = 5;
  std::mt19937 rng(17);
  std::normal_distribution<float> noise(0.f, 3000.f);
  std::vector<Frame> render(kFrames + kEchoFrames,
                            Frame(num_bands, std::vector<float>(frame_length)));
  for (auto& frame : render) {
    for (auto& band : frame) {
      for (float& v : band) v = noise(rng);
    }
  }
  std::vector<Frame> capture(kFrames, Frame(num_bands, std::vector<float>(frame_length, 0.f)));
  for (size_t i = kEchoFrames; i < kFrames; ++i) capture[i] = render[i - kEchoFrames];

  std::optional<kivo_test::AllocationCounter> count;
  int delay_ms = 0;
  for (size_t i = 0; i < kFrames; ++i) {
    if (i == 1) count.emplace();
    // Render arrives in bursts now and then.
    if (i % 7 != 3) canceller.AnalyzeRender(render[i]);
    if (i % 7 == 4) canceller.AnalyzeRender(render[i]);
    canceller.AnalyzeCapture(capture[i]);
    canceller.ProcessCapture(&capture[i], i % 50 == 0);
    delay_ms = canceller.GetDelayMs();
  }
  EXPECT_EQ(count->stop(), 0u);
  EXPECT_GT(delay_ms, 0);
}

INSTANTIATE_TEST_SUITE_P(EchoCanceller3Test, EchoCanceller3Rates,
                         ::testing::Values(8000, 16000, 32000, 48000));

TEST(EchoCanceller3Test, OnlyTheFiveNewestRenderFramesReachTheCaptureSide) {
  Fixture f(16000);
  for (size_t i = 0; i < 10; ++i) f.canceller.AnalyzeRender(MakeFrame(1, 160, i));
  Frame capture = MakeFrame(1, 160, 0);
  f.canceller.AnalyzeCapture(capture);
  f.canceller.ProcessCapture(&capture, false);
  // Frames 5 ... 9: 800 samples, twelve whole blocks, the first from frame 5.
  ASSERT_EQ(f.recording.render.size(), 12u);
  EXPECT_EQ(f.recording.render[0][0], 5.f * 160 + 1);
  EXPECT_EQ(f.recording.render[11][63], 5.f * 160 + 12 * 64);
}

TEST(EchoCanceller3Test, SaturationOfTheCaptureFrame) {
  struct Case {
    size_t band;
    float value;
    bool saturated;
  };
  const Case cases[] = {{0, 32700.f, true},  {0, -32700.f, true},  {2, 32700.f, true},
                        {1, -32700.f, true}, {0, 32699.9f, false}, {2, -32699.9f, false},
                        {1, 1e30f, true},    {0, 0.f, false}};
  for (const Case& c : cases) {
    Fixture f(48000);
    Frame capture(3, std::vector<float>(160, 100.f));
    capture[c.band][77] = c.value;
    f.canceller.AnalyzeCapture(capture);
    f.canceller.ProcessCapture(&capture, false);
    ASSERT_EQ(f.recording.saturation.size(), 2u);
    // Every block of the frame carries the flag.
    for (bool s : f.recording.saturation) EXPECT_EQ(s, c.saturated) << c.band << " " << c.value;
  }
}

// Mended: frames of another band count or band length are ignored rather
// than read or written past a band; a capture frame is left as it is.
TEST(EchoCanceller3Test, FramesOfAnotherShapeAreIgnored) {
  Fixture f(48000);
  const Frame wrong_frames[] = {Frame(1, std::vector<float>(160, 5.f)),
                                Frame(3, std::vector<float>(80, 5.f)),
                                Frame{std::vector<float>(160, 5.f), std::vector<float>(160, 5.f),
                                      std::vector<float>(100, 5.f)}};
  for (const Frame& wrong : wrong_frames) {
    f.canceller.AnalyzeRender(wrong);
    Frame capture = wrong;
    f.canceller.AnalyzeCapture(capture);
    f.canceller.ProcessCapture(&capture, false);
    EXPECT_EQ(capture, wrong);
  }
  EXPECT_TRUE(f.recording.render.empty());
  EXPECT_TRUE(f.recording.capture.empty());
  // The canceller goes on with frames of the right shape.
  f.canceller.AnalyzeRender(MakeFrame(3, 160, 0));
  Frame capture = MakeFrame(3, 160, 0);
  f.canceller.AnalyzeCapture(capture);
  f.canceller.ProcessCapture(&capture, false);
  EXPECT_EQ(f.recording.render.size(), 2u);
  EXPECT_EQ(f.recording.capture.size(), 2u);
}

// Non-finite and out-of-range samples reach the blocks as 0 and the range's
// limits, so no filter state can be poisoned by them.
TEST(EchoCanceller3Test, NonFiniteSamplesAreNeutralised) {
  Fixture f(16000, true);
  Frame frame(1, std::vector<float>(160, 0.f));
  frame[0][3] = std::numeric_limits<float>::quiet_NaN();
  frame[0][4] = std::numeric_limits<float>::infinity();
  frame[0][5] = -1e30f;
  f.canceller.AnalyzeRender(frame);
  f.canceller.AnalyzeCapture(frame);
  f.canceller.ProcessCapture(&frame, false);
  for (int i = 0; i < 20; ++i) {
    Frame silence(1, std::vector<float>(160, 0.f));
    f.canceller.AnalyzeRender(silence);
    f.canceller.AnalyzeCapture(silence);
    f.canceller.ProcessCapture(&silence, false);
    for (float v : silence[0]) ASSERT_TRUE(std::isfinite(v));
  }
  for (const auto* stream : {&f.recording.capture, &f.recording.render}) {
    for (const auto& block : *stream) {
      for (float v : block) ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 32768.f * 4);
    }
    // The high-pass rings down within the 20 silent frames.
    for (float v : stream->back()) EXPECT_LT(std::abs(v), 1.f);
  }
}

// The five-digit coefficients leave a DC gain of -55 dB (8 kHz) and -43 dB
// (16 kHz): at least 40 dB down.
// Rates other than the four are never used, but they do not crash either:
// the canceller runs with a band count it can hold.
TEST(EchoCanceller3Test, OtherRatesRunWithoutHarm) {
  for (int rate : {0, 44100, 96000}) {
    EchoCanceller3 canceller(EchoCanceller3Config(), rate, true);
    const size_t num_bands = NumBandsForRate(rate);
    for (size_t i = 0; i < 5; ++i) {
      Frame frame = MakeFrame(num_bands, 160, i);
      canceller.AnalyzeRender(frame);
      canceller.AnalyzeCapture(frame);
      canceller.ProcessCapture(&frame, false);
    }
    EXPECT_EQ(canceller.GetDelayMs(), 0) << rate;
  }
}

TEST(EchoCanceller3Test, HighPassRemovesDcFromTheLowestBandOnly) {
  for (int rate : {8000, 32000}) {
    Fixture f(rate, true);
    for (size_t i = 0; i < 100; ++i) {
      Frame capture(f.num_bands, std::vector<float>(f.frame_length, 1000.f));
      f.canceller.AnalyzeRender(capture);
      f.canceller.AnalyzeCapture(capture);
      f.canceller.ProcessCapture(&capture, false);
      if (i == 99) {
        for (float v : capture[0]) EXPECT_NEAR(v, 0.f, 10.f) << rate;
        if (f.num_bands > 1) {
          for (float v : capture[1]) EXPECT_EQ(v, 1000.f) << rate;
        }
      }
    }
    for (float v : f.recording.render.back()) EXPECT_NEAR(v, 0.f, 10.f) << rate;
  }
}

}  // namespace
}  // namespace webrtcimported
