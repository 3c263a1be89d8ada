#include "kivo_engine/src/audio/aec/linear_echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/audio/aec/dc_notch_filter.h"
#include "kivo_engine/src/audio/aec/tests/aec_test_audio.h"

namespace kivo {
namespace {

constexpr int kRate = 16000;
constexpr size_t kBlock = 160;
constexpr size_t kSecond = 16000;

// Per block: may change the render and capture blocks and set the
// saturation flag; block index given.
using BlockHook = std::function<void(size_t, std::vector<float>&, std::vector<float>&, bool&)>;

struct CancelRun {
  std::vector<float> capture;  // what went in
  std::vector<float> out;      // what came out
  std::vector<size_t> reset_blocks;
  bool outputs_zero_on_reset = true;  // the three output blocks, on reset calls
  size_t allocations = 0;            // after the first block
};

// render delayed by `shift` samples (as the block processor aligns it by
// whole frames) and capture through the canceller, block by block.
CancelRun Cancel(const std::vector<float>& render, const std::vector<float>& capture, size_t shift,
           const BlockHook& hook = nullptr) {
  LinearEchoCanceller canceller(AecConfig(), kRate, 2 * kBlock, 5);
  CancelRun run;
  run.capture = capture;
  run.out.assign(capture.size(), 0.f);
  std::vector<float> r(kBlock), c(kBlock);
  std::optional<kivo_test::AllocationCounter> counter;
  for (size_t b = 0; (b + 1) * kBlock <= capture.size(); ++b) {
    for (size_t i = 0; i < kBlock; ++i) {
      const size_t at = b * kBlock + i;
      r[i] = at >= shift ? render[at - shift] : 0.f;
      c[i] = capture[at];
    }
    bool saturated = false;
    if (hook) hook(b, r, c, saturated);
    std::copy(c.begin(), c.end(), run.capture.begin() + static_cast<std::ptrdiff_t>(b * kBlock));
    const size_t resets = canceller.reset_count();
    canceller.Process(r, c, saturated);
    if (canceller.reset_count() != resets) {
      run.reset_blocks.push_back(b);
      for (const std::vector<float>* v :
           {&canceller.near_end(), &canceller.error(), &canceller.echo_estimate()}) {
        for (float x : *v) run.outputs_zero_on_reset = run.outputs_zero_on_reset && x == 0.f;
      }
    }
    std::copy(c.begin(), c.end(), run.out.begin() + static_cast<std::ptrdiff_t>(b * kBlock));
    if (b == 0) counter.emplace();
  }
  run.allocations = counter->stop();
  return run;
}

class LinearEchoCancellerSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    speech_ = kivo_aec_test::Speech(kRate, &why);
    if (speech_.empty()) GTEST_SKIP() << why;
    ASSERT_GT(speech_.size(), 7 * kSecond);
    // The echo 40 ms after the render; the block processor aligns the render
    // by (640 - 80) / 160 = 3 frames, leaving 10 ms.
    echo_ = kivo_aec_test::Echo(speech_, kRate, 0.040, kivo_aec_test::SmallRoom(), 30.0, 11);
  }
  static constexpr size_t kAlign = 480;
  std::vector<float> speech_, echo_;
};

TEST_F(LinearEchoCancellerSpeech, ConvergesToMoreThan20DbOfErle) {
  const CancelRun run = Cancel(speech_, echo_, kAlign);
  const double erle = kivo_aec_test::ErleDb(run.capture, run.out, 2 * kSecond, run.out.size());
  EXPECT_GT(erle, 20.0);
  std::printf("ERLE %.1f dB\n", erle);
  EXPECT_TRUE(run.reset_blocks.empty());
  EXPECT_EQ(run.allocations, 0u);
  for (float v : run.out) ASSERT_TRUE(std::isfinite(v) && v >= -32768.f && v <= 32767.f);
}

}  // namespace
}  // namespace kivo
