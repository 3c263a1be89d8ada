// The engine echo canceller's front end and its block processor: the
// saturation flag, the blocks per rate, what runs before render arrives,
// the delay steps per block, the "[TDE]" lines and the realignment, on
// espeak-ng speech echoed through a short room.
#include "kivo_engine/src/audio/aec/aec_front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/audio/aec/tests/aec_test_audio.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

TEST(DetectSaturation, ThresholdsOfTheSixteenBitRange) {
  struct Case {
    float extreme;
    bool saturated;
  };
  const Case cases[] = {{0.998f, true},    {0.9979f, false}, {-0.99793f, true},
                        {-0.9979f, false}, {1.0f, true},     {0.0f, false}};
  for (const Case& c : cases) {
    std::vector<float> block(160, 0.1f);
    block[77] = c.extreme;
    EXPECT_EQ(DetectSaturation(block), c.saturated) << c.extreme;
  }
  EXPECT_FALSE(DetectSaturation({}));
}

TEST(AecFrontEnd, BlockPerRateAndRatesRefused) {
  struct Case {
    int rate;
    size_t block, frame, partitions;
  };
  const Case cases[] = {{16000, 160, 160, 5}, {44100, 512, 441, 4}, {48000, 480, 480, 5}};
  for (const Case& c : cases) {
    const AecFrontEnd front(AecConfig(), c.rate);
    EXPECT_EQ(front.block_size(), c.block) << c.rate;
    EXPECT_EQ(front.processor().frame_size(), c.frame) << c.rate;
    EXPECT_EQ(front.processor().partitions(), c.partitions) << c.rate;
  }
  for (int rate : {0, 99, -16000, 400000}) {
    EXPECT_THROW(AecFrontEnd(AecConfig(), rate), std::invalid_argument) << rate;
  }
}

struct Stream {
  std::vector<float> render, capture;  // float range
};

// Speech as the render, and the capture its echo `delay` samples later
// through a small room, with noise 30 dB down; float range.
Stream EchoStream(int rate, size_t delay, std::string* why) {
  std::vector<float> speech = kivo_aec_test::Speech(rate, why);
  if (speech.empty()) return {};
  std::vector<float> echo = kivo_aec_test::Echo(speech, rate, static_cast<double>(delay) / rate,
                                                kivo_aec_test::SmallRoom(), 30.0, 5);
  Stream s{std::move(speech), std::move(echo)};
  for (float& v : s.render) v /= 32768.f;
  for (float& v : s.capture) v /= 32768.f;
  return s;
}

struct FrontEndRun {
  std::vector<std::string> tde_lines;
  std::vector<int> delay_ms;       // after each block
  std::vector<size_t> allocations;  // of each block
  std::vector<float> error;         // the error blocks, float range
  uint64_t frames = 0;
};

FrontEndRun RunFrontEnd(int rate, const Stream& s) {
  AecFrontEnd front(AecConfig(), rate);
  const size_t block = front.block_size();
  FrontEndRun run;
  std::vector<float> render(block), capture(block);
  kivo_test::LogCapture log;
  for (size_t at = 0; at + block <= s.render.size(); at += block) {
    std::copy_n(s.render.begin() + static_cast<std::ptrdiff_t>(at), block, render.begin());
    std::copy_n(s.capture.begin() + static_cast<std::ptrdiff_t>(at), block, capture.begin());
    kivo_test::AllocationCounter counter;
    front.AnalyzeRender(render);
    front.AnalyzeCapture(capture);
    front.ProcessCapture(capture);
    run.allocations.push_back(counter.stop());
    run.delay_ms.push_back(front.DelayMs());
    run.error.insert(run.error.end(), front.ErrorBlock().begin(), front.ErrorBlock().end());
    // The block now holds the canceller's output, the error block itself.
    EXPECT_EQ(std::vector<float>(capture), front.ErrorBlock());
  }
  for (const std::string& body : log.Bodies()) {
    if (body.rfind("[TDE]", 0) == 0) run.tde_lines.push_back(body);
  }
  run.frames = front.processor().frames_processed();
  return run;
}

TEST(BlockProcessor, NothingRunsBeforeTheFirstRenderBlock) {
  AecFrontEnd front(AecConfig(), 16000);
  std::vector<float> capture(160, 0.25f);
  for (int k = 0; k < 5; ++k) {
    front.AnalyzeCapture(capture);
    front.ProcessCapture(capture);
  }
  EXPECT_EQ(capture, std::vector<float>(160, 0.25f));
  EXPECT_EQ(front.processor().frames_processed(), 0u);
  for (const std::vector<float>* v :
       {&front.NearEndBlock(), &front.ErrorBlock(), &front.EchoEstimateBlock()}) {
    EXPECT_EQ(*v, std::vector<float>(160, 0.f));
  }
}

// A render delayed by d blocks of 10 ms is reported as d x 10 ms, with one
// "[TDE]" line for the change, and one delay step per capture block at
// 16 kHz; once the delay holds, a block allocates nothing. The delay
// controller keeps 5 ms of headroom, so the echo here comes d blocks and
// 7.5 ms late (an echo exactly d blocks late reads as d - 1).
TEST(BlockProcessor, ReportsTheDelayOnceAndCancelsTheEcho) {
  for (size_t d : {4u, 12u}) {
    std::string why;
    const Stream s = EchoStream(16000, d * 160 + 120, &why);
    if (s.render.empty()) GTEST_SKIP() << why;
    const FrontEndRun run = RunFrontEnd(16000, s);
    SCOPED_TRACE(d);
    EXPECT_EQ(run.frames, s.render.size() / 160);
    ASSERT_FALSE(run.tde_lines.empty());
    EXPECT_EQ(run.tde_lines.size(), 1u);
    const std::string expected = "[TDE]: delay changed to " + std::to_string(d) + " (" +
                                 std::to_string(10 * d) + "ms) at block ";
    EXPECT_EQ(run.tde_lines[0].substr(0, expected.size()), expected);
    EXPECT_EQ(run.delay_ms.back(), static_cast<int>(10 * d));
    for (size_t k = 1; k < run.allocations.size(); ++k) {
      if (run.delay_ms[k] == run.delay_ms[k - 1]) {
        EXPECT_EQ(run.allocations[k], 0u) << k;
      }
    }
    // The last two seconds: the linear canceller has converged.
    const size_t n = run.error.size();
    const double erle = kivo_aec_test::ErleDb(s.capture, run.error, n - 32000, n);
    std::printf("d %zu: ERLE %.1f dB\n", d, erle);
    EXPECT_GT(erle, 10.0);
  }
}

// At 44.1 kHz blocks of 512 meet frames of 441: some blocks make two delay
// steps, the others one, and the canceller still follows the delay.
TEST(BlockProcessor, At44kBlocksAndFramesDisagree) {
  std::string why;
  const Stream s = EchoStream(44100, 6 * 441 + 331, &why);
  if (s.render.empty()) GTEST_SKIP() << why;
  const FrontEndRun run = RunFrontEnd(44100, s);
  const size_t blocks = s.render.size() / 512;
  EXPECT_EQ(run.frames, blocks * 512 / 441);
  ASSERT_FALSE(run.tde_lines.empty());
  EXPECT_EQ(run.delay_ms.back(), 60);
}

// A delay whose realignment (d + M + 3 frames back) reaches beyond the half
// second of render history is clamped to the oldest render held: the
// canceller runs on held samples, and nothing reads outside the FIFO.
TEST(BlockProcessor, ADelayBeyondTheRenderHistoryIsClamped) {
  std::string why;
  const Stream s = EchoStream(16000, 45 * 160 + 120, &why);
  if (s.render.empty()) GTEST_SKIP() << why;
  AecFrontEnd front(AecConfig(), 16000);
  std::vector<float> render(160), capture(160);
  kivo_test::LogCapture log;
  for (size_t at = 0; at + 160 <= s.render.size(); at += 160) {
    std::copy_n(s.render.begin() + static_cast<std::ptrdiff_t>(at), 160, render.begin());
    std::copy_n(s.capture.begin() + static_cast<std::ptrdiff_t>(at), 160, capture.begin());
    front.AnalyzeRender(render);
    front.AnalyzeCapture(capture);
    front.ProcessCapture(capture);
  }
  log.Take();
  EXPECT_EQ(front.DelayMs(), 450);
  EXPECT_EQ(front.processor().last_alignment_offset(), -8000);
  for (float v : front.ErrorBlock()) ASSERT_TRUE(std::isfinite(v));
}

// Non-finite and oversized samples enter as silence and full scale: the
// blocks after them are as finite as before.
TEST(AecFrontEnd, BadSamplesStayInTheirBlock) {
  AecFrontEnd front(AecConfig(), 16000);
  std::vector<float> render(160), capture(160);
  for (int k = 0; k < 200; ++k) {
    for (size_t i = 0; i < 160; ++i) {
      render[i] = 0.3f * std::sin(0.05f * static_cast<float>(k * 160 + i));
      capture[i] = 0.5f * render[i];
    }
    if (k == 50) {
      render[3] = std::numeric_limits<float>::quiet_NaN();
      capture[9] = std::numeric_limits<float>::infinity();
      capture[10] = 1e30f;
    }
    front.AnalyzeRender(render);
    front.AnalyzeCapture(capture);
    front.ProcessCapture(capture);
    for (float v : capture) ASSERT_TRUE(std::isfinite(v)) << k;
  }
}

}  // namespace
}  // namespace kivo
