// The double-talk detector: what starts a double talk, what does not (a
// ringing tail, a filter left behind by a changed echo path, too few bins, a
// block without a usable filter or without render), and how long one holds.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/double_talk_detector.h"

namespace webrtcimported {
namespace {

using Spectrum = DoubleTalkDetector::Spectrum;

// One block's spectra: a linear echo estimate of 1e6 per bin, a residual echo
// of 1e5 and noise of 1e3; in `loud_bins` bins from bin 5 on, the capture
// stands capture_over_echo times above the echo estimate and the error
// error_over_residual times above the residual echo and the noise; elsewhere
// the filter has taken out most of the echo.
struct Block {
  Spectrum Y2, E2, S2, R2, N;
};

Block MakeBlock(int loud_bins, float capture_over_echo, float error_over_residual) {
  Block b;
  b.S2.fill(1e6f);
  b.R2.fill(1e5f);
  b.N.fill(1e3f);
  b.Y2.fill(1.2e6f);
  b.E2.fill(5e4f);
  for (int i = 0; i < loud_bins; ++i) {
    const size_t k = 5 + static_cast<size_t>(i) * 3;
    b.Y2[k] = capture_over_echo * b.S2[k];
    b.E2[k] = error_over_residual * (b.R2[k] + b.N[k]);
  }
  return b;
}

void Feed(DoubleTalkDetector& detector, const Block& b, bool usable = true, bool render = true) {
  detector.Update(usable, render, b.Y2, b.E2, b.S2, b.R2, b.N);
}

TEST(DoubleTalkDetectorTest, StartsOnATalkerOnly) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    int loud_bins;
    float capture_over_echo;
    float error_over_residual;
    bool usable_linear_filter;
    bool render_active;
    bool starts;
  } kCases[] = {
      {"a talker in four bins", 4, 20.f, 10.f, true, true, true},
      {"a talker in many bins", 12, 100.f, 100.f, true, true, true},
      {"three bins", 3, 20.f, 10.f, true, true, false},
      // The capture rises over the echo estimate, but the error stays within
      // the residual echo: the tail that estimate holds.
      {"a ringing tail", 12, 20.f, 3.f, true, true, false},
      // The error is far above the residual echo, but the capture holds no
      // more than the filter's estimate: the filter no longer fits the path.
      {"a changed echo path", 12, 4.f, 100.f, true, true, false},
      {"no usable filter", 12, 20.f, 10.f, false, true, false},
      {"no render", 12, 20.f, 10.f, true, false, false},
      {"a non-finite error", 12, 20.f, kNan, true, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    DoubleTalkDetector detector;
    const Block b = MakeBlock(c.loud_bins, c.capture_over_echo, c.error_over_residual);
    Feed(detector, b, c.usable_linear_filter, c.render_active);
    // One block is not enough.
    EXPECT_FALSE(detector.DoubleTalk());
    Feed(detector, b, c.usable_linear_filter, c.render_active);
    EXPECT_EQ(detector.DoubleTalk(), c.starts);
  }
}

TEST(DoubleTalkDetectorTest, HoldsAFifthOfASecondFromTheLastTalkingBlock) {
  const Block talk = MakeBlock(8, 20.f, 10.f);
  const Block echo = MakeBlock(0, 1.f, 1.f);
  DoubleTalkDetector detector;
  // Talk, a block of echo (the count falls to one), talk again: the second
  // talking block after the first one starts it.
  Feed(detector, talk);
  Feed(detector, echo);
  Feed(detector, talk);
  EXPECT_FALSE(detector.DoubleTalk());
  Feed(detector, talk);
  ASSERT_TRUE(detector.DoubleTalk());
  // 50 blocks in all, the last talking one included, through a render pause.
  for (int block = 1; block < 50; ++block) {
    Feed(detector, echo, true, block % 2 == 0);
    ASSERT_TRUE(detector.DoubleTalk()) << block;
  }
  Feed(detector, echo);
  EXPECT_FALSE(detector.DoubleTalk());

  Feed(detector, talk);
  Feed(detector, talk);
  ASSERT_TRUE(detector.DoubleTalk());
  detector.Reset();
  EXPECT_FALSE(detector.DoubleTalk());
  Feed(detector, talk);
  EXPECT_FALSE(detector.DoubleTalk());
}

}  // namespace
}  // namespace webrtcimported
