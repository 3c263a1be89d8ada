#include "kivo_engine/src/audio/aec/linear_echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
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
  size_t allocations = 0;             // after the first block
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
  EXPECT_TRUE(run.reset_blocks.empty());
  EXPECT_EQ(run.allocations, 0u);
  for (float v : run.out) ASSERT_TRUE(std::isfinite(v) && v >= -32768.f && v <= 32767.f);
}

TEST_F(LinearEchoCancellerSpeech, RecoversFromAnEchoPathChangeWithinOneSecond) {
  // Halfway the room changes: the direct path stays, the reflections move.
  const size_t half = speech_.size() / 2;
  const std::vector<float> other =
      kivo_aec_test::Echo(speech_, kRate, 0.040, kivo_aec_test::OtherRoom(), 30.0, 12);
  std::vector<float> capture = echo_;
  std::copy(other.begin() + static_cast<std::ptrdiff_t>(half), other.end(),
            capture.begin() + static_cast<std::ptrdiff_t>(half));
  const CancelRun run = Cancel(speech_, capture, kAlign);
  const double before = kivo_aec_test::ErleDb(run.capture, run.out, half - kSecond, half);
  const double just_after = kivo_aec_test::ErleDb(run.capture, run.out, half, half + kSecond / 4);
  // Back above 10 dB in the half second that ends 1 s after the change, and
  // above 20 dB from then on.
  const double regained =
      kivo_aec_test::ErleDb(run.capture, run.out, half + kSecond / 2, half + kSecond);
  const double recovered =
      kivo_aec_test::ErleDb(run.capture, run.out, half + kSecond, run.out.size());
  EXPECT_GT(before, 20.0);
  EXPECT_LT(just_after, before - 10.0);  // the change did break the match
  EXPECT_GT(regained, 10.0);
  EXPECT_GT(recovered, 20.0);
}

TEST_F(LinearEchoCancellerSpeech, SaturatedCaptureSuspendsAdaptation) {
  // Every block of the first 2 s reports saturation: no block after one
  // adapts, so the echo estimate stays zero and nothing is cancelled; from
  // then on the filter learns as usual.
  const size_t until = 2 * kSecond / kBlock;
  const CancelRun run = Cancel(
      speech_, echo_, kAlign,
      [&](size_t b, std::vector<float>&, std::vector<float>&, bool& sat) { sat = b < until; });
  EXPECT_NEAR(kivo_aec_test::ErleDb(run.capture, run.out, kSecond, 2 * kSecond), 0.0, 0.5);
  EXPECT_GT(kivo_aec_test::ErleDb(run.capture, run.out, 4 * kSecond, run.out.size()), 20.0);
  EXPECT_TRUE(run.reset_blocks.empty());
}

TEST_F(LinearEchoCancellerSpeech, ADivergingFilterIsResetAndConvergesAgain) {
  // From 3 s to 4.5 s the echo path is gone (the near end is only noise)
  // while the render is loud noise and every block reports saturation, so
  // nothing adapts: the echo estimate dwarfs the near end until the
  // canceller resets itself.
  const size_t from = 3 * kSecond / kBlock, to = 9 * kSecond / 2 / kBlock;
  std::mt19937 rng(4);
  std::normal_distribution<float> noise(0.f, 10.f);
  const CancelRun run =
      Cancel(speech_, echo_, kAlign,
             [&](size_t b, std::vector<float>& r, std::vector<float>& c, bool& sat) {
               if (b < from || b >= to) return;
               for (float& v : r) v = 300.f * noise(rng);
               for (float& v : c) v = noise(rng);
               sat = true;
             });
  ASSERT_FALSE(run.reset_blocks.empty());
  EXPECT_GE(run.reset_blocks[0], from + 50);
  EXPECT_LE(run.reset_blocks[0], from + 60);
  EXPECT_TRUE(run.outputs_zero_on_reset);
  const double erle =
      kivo_aec_test::ErleDb(run.capture, run.out, to * kBlock + 2 * kSecond, run.out.size());
  EXPECT_GT(erle, 20.0);
}

TEST_F(LinearEchoCancellerSpeech, HugeEnergiesSilenceTheBlockAndResetOnTheSecond) {
  // Also with the echo in the filter's last partition (650 samples after the
  // render handed over, its reflections up to 794). After a reset inside a
  // block the history's reader must stay on the newest render block: one
  // slot off, the filter would stay misaligned and cancel nothing.
  const std::vector<float> far_echo =
      kivo_aec_test::Echo(speech_, kRate, 0.045, kivo_aec_test::SmallRoom(), 30.0, 13);
  struct Case {
    const std::vector<float>* capture;
    size_t shift;
  };
  const size_t at = 3 * kSecond / kBlock;
  for (const Case& c : {Case{&echo_, kAlign}, Case{&far_echo, 70}}) {
    const CancelRun run = Cancel(speech_, *c.capture, c.shift,
                                 [&](size_t b, std::vector<float>& r, std::vector<float>&, bool&) {
                                   if (b == at || b == at + 1) std::fill(r.begin(), r.end(), 1e6f);
                                 });
    ASSERT_EQ(run.reset_blocks.size(), 1u) << c.shift;
    EXPECT_EQ(run.reset_blocks[0], at + 1);
    EXPECT_TRUE(run.outputs_zero_on_reset);
    for (size_t i = at * kBlock; i < (at + 2) * kBlock; ++i) ASSERT_EQ(run.out[i], 0.f) << i;
    const double before = kivo_aec_test::ErleDb(run.capture, run.out, 2 * kSecond, at * kBlock);
    const double after = kivo_aec_test::ErleDb(run.capture, run.out,
                                               (at + 2) * kBlock + 2 * kSecond, run.out.size());
    EXPECT_GT(before, 15.0) << c.shift;  // the reset did not come from a bad filter
    EXPECT_GT(after, 20.0) << c.shift;
  }
}

TEST_F(LinearEchoCancellerSpeech, ANonFiniteBlockResetsAtOnceAndTheOutputIsFiniteAgain) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const size_t at = 3 * kSecond / kBlock;
  struct Case {
    const char* what;
    bool in_render;
    float value;
  };
  for (const Case& c : {Case{"NaN capture", false, nan}, Case{"NaN render", true, nan},
                        Case{"Inf capture", false, inf}, Case{"-Inf render", true, -inf}}) {
    const CancelRun run =
        Cancel(speech_, echo_, kAlign,
               [&](size_t b, std::vector<float>& r, std::vector<float>& cap, bool&) {
                 if (b != at) return;
                 (c.in_render ? r : cap)[17] = c.value;
               });
    ASSERT_EQ(run.reset_blocks, (std::vector<size_t>{at})) << c.what;
    for (size_t i = (at + 1) * kBlock; i < run.out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(run.out[i])) << c.what << " at " << i;
    }
    EXPECT_GT(kivo_aec_test::ErleDb(run.capture, run.out, (at + 1) * kBlock + 2 * kSecond,
                                    run.out.size()),
              20.0)
        << c.what;
  }
}

TEST(LinearEchoCanceller, SilentFarEndGivesTheDcNotchedNearEnd) {
  LinearEchoCanceller canceller(AecConfig(), kRate, 2 * kBlock, 5);
  EXPECT_EQ(canceller.block_size(), kBlock);
  DcNotchFilter notch(kRate);
  const std::vector<float> silence(kBlock, 0.f);
  std::vector<float> block(kBlock), expected(kBlock);
  double mean = 0, tone = 0;
  for (size_t b = 0; b < 200; ++b) {
    for (size_t i = 0; i < kBlock; ++i) {
      const double t = static_cast<double>(b * kBlock + i) / kRate;
      block[i] = static_cast<float>(3000.0 + 5000.0 * std::sin(2 * M_PI * 440.0 * t));
    }
    notch.Process(block, expected);
    canceller.Process(silence, block, false);
    for (size_t i = 0; i < kBlock; ++i) {
      // Pre- and de-emphasis undo each other to float rounding.
      ASSERT_NEAR(block[i], expected[i], 0.05f) << b << ", " << i;
      if (b >= 100) {
        mean += block[i];
        tone += static_cast<double>(block[i]) * block[i];
      }
    }
    for (float v : canceller.echo_estimate()) ASSERT_EQ(v, 0.f);
  }
  const double n = 100.0 * kBlock;
  EXPECT_LT(std::fabs(mean / n), 5.0);  // the 3000 of DC is gone
  EXPECT_NEAR(10 * std::log10(tone / n / (5000.0 * 5000.0 / 2)), 0.0, 0.5);  // the tone stays
}

TEST(LinearEchoCanceller, RefusesSizesItCannotRun) {
  EXPECT_THROW(LinearEchoCanceller(AecConfig(), kRate, 321, 5), std::invalid_argument);
  EXPECT_THROW(LinearEchoCanceller(AecConfig(), kRate, 320, 0), std::invalid_argument);
  EXPECT_THROW(LinearEchoCanceller(AecConfig(), 0, 320, 5), std::invalid_argument);
}

}  // namespace
}  // namespace kivo
