/*
 * Checks the framer mostly with a callback that copies its frame, so the output must equal the
 * input delayed by the frame size minus one, and any difference comes from the windowing, the
 * overlap or the buffering. The remaining tests cover refused shapes, bad samples, pushes and pops
 * that fall out of step, and the separation of stereo channels.
 */
#include "music_dsp/instruments/pitch/correction/overlap_add_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {
namespace {

template <typename Sample>
typename BasicOverlapAddFramer<Sample>::FrameCallback identity() {
  return [](const Sample* in, Sample* out, int n) { std::copy(in, in + n, out); };
}

// One push and one pop per input sample.
std::vector<float> run(OverlapAddFramer& framer, const std::vector<float>& x) {
  std::vector<float> y;
  for (float v : x) {
    framer.push(v);
    y.push_back(framer.pop());
  }
  return y;
}

TEST(OverlapAddFramer, AnImpulseComesOutWholeAfterFrameSizeMinusOne) {
  constexpr int kN = 2048, kH = 256;
  // The positions cover the start, both sides of the first hop boundary (255, 256) and later
  // frames. An impulse at 0 must appear at pop 2047, and the input runs ten samples past that
  // point to catch a late echo.
  for (int t : {0, 1, 255, 256, 1791, 4097, 9000}) {
    OverlapAddFramer framer(identity<float>(), kN, kH, 4);
    std::vector<float> x(t + kN + 10, 0.0f);
    x[t] = 1.0f;
    const auto y = run(framer, x);
    for (int i = 0; i < static_cast<int>(y.size()); ++i) {
      EXPECT_NEAR(y[i], i == t + kN - 1 ? 1.0f : 0.0f, 1e-6f) << "impulse at " << t << ", pop " << i;
    }
  }
}

TEST(OverlapAddFramer, ReproducesASineExactlyForHopsOfAThirdOrLess) {
  struct Case {
    int n, h;
  };
  for (const Case c : {Case{2048, 256}, Case{1024, 256}, Case{512, 128}, Case{300, 100}}) {
    OverlapAddFramer framer(identity<float>(), c.n, c.h, 4);
    // 3/8 is the mean of a squared Hann window, so n / h overlapping frames add up to 3/8 of their
    // number: 3.0 for 2048/256 and 1.125 for 300/100.
    EXPECT_NEAR(framer.overlapGain(), 3.0f * (c.n / c.h) / 8.0f, 1e-5f) << c.n << "/" << c.h;
    std::vector<float> x(40000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.8f * std::sin(0.0123f * i + 0.4f);
    const auto y = run(framer, x);
    float worst = 0.0f;
    // Input sample 0 comes out at pop n - 1; the pops before it have no input to be compared with.
    for (std::size_t i = c.n - 1; i < y.size(); ++i) {
      worst = std::max(worst, std::fabs(y[i] - x[i - (c.n - 1)]));
    }
    EXPECT_LT(worst, 2e-6f) << c.n << "/" << c.h;
  }
}

TEST(OverlapAddFramer, FramesEveryHopAndStartsSilent) {
  constexpr int kN = 512, kH = 64;
  int frames = 0;
  OverlapAddFramer framer(
      [&frames](const float* in, float* out, int n) {
        ++frames;
        std::copy(in, in + n, out);
      },
      kN, kH, 4);
  for (int step = 1; step <= 10 * kH; ++step) {
    // push returns the number of frames it ran: 1 on pushes 64, 128 and so on, otherwise 0. The
    // first 63 pops therefore come before any frame and must be silent.
    EXPECT_EQ(framer.push(1.0f), step % kH == 0 ? 1 : 0) << step;
    const float y = framer.pop();
    if (step < kH) {
      EXPECT_EQ(y, 0.0f) << step;
    }
  }
  EXPECT_EQ(frames, 10);

  // Once the finished output (under a hop of it) is read, pop repeats the
  // last sample.
  for (int i = 0; i < kH; ++i) (void)framer.pop();
  const float last = framer.pop();
  for (int i = 0; i < 3 * kH; ++i) EXPECT_EQ(framer.pop(), last);
  framer.reset();
  // A reset must also forget the repeated last sample.
  EXPECT_EQ(framer.pop(), 0.0f);
}

TEST(OverlapAddFramer, RefusesShapesThatCouldNeverReconstruct) {
  struct Case {
    int n, h, factor;
  };
  // In order: a hop equal to the frame, no hop, a hop longer than the frame, a zero factor and an
  // empty frame.
  for (const Case c : {Case{256, 256, 4}, Case{256, 0, 4}, Case{256, 300, 4}, Case{256, 64, 0},
                       Case{0, 0, 4}}) {
    EXPECT_THROW(OverlapAddFramer(identity<float>(), c.n, c.h, c.factor), std::invalid_argument)
        << c.n << "/" << c.h << "/" << c.factor;
  }
  EXPECT_THROW(OverlapAddFramer(nullptr, 256, 64, 4), std::invalid_argument);
}

TEST(OverlapAddFramer, BadSamplesEnterAsSilence) {
  constexpr int kN = 256, kH = 64;
  std::vector<float> x(3000), clean;
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.05f * i);
  clean = x;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), -1e30f};
  // Puts one bad value each at 500, 1200 and 1900. The value -1e30 is finite, so a check for NaN
  // and infinity alone would let it through.
  for (int i = 0; i < 3; ++i) {
    x[500 + 700 * i] = bad[i];
    clean[500 + 700 * i] = 0.0f;
  }
  OverlapAddFramer a(identity<float>(), kN, kH, 4), b(identity<float>(), kN, kH, 4);
  const auto y = run(a, x), expected = run(b, clean);
  // Exact equality holds because both framers do the same arithmetic once the bad sample has
  // become 0.
  for (std::size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], expected[i]) << i;
}

TEST(OverlapAddFramer, PushesFarAheadOfPopsDropFramesWithoutReadingPastTheAccumulator) {
  constexpr int kN = 256, kH = 64;
  OverlapAddFramer framer(identity<float>(), kN, kH, 4);
  // 12800 pushes without a pop, far more than the framer can hold for reading.
  for (int i = 0; i < 50 * kN; ++i) framer.push(0.5f);
  for (int i = 0; i < 50 * kN; ++i) {
    const float y = framer.pop();
    ASSERT_TRUE(std::isfinite(y));
    ASSERT_LE(std::fabs(y), 1.0f);
  }
  // Popping in step again brings the stream back.
  for (int i = 0; i < 4 * kN; ++i) {
    framer.push(0.5f);
    const float y = framer.pop();
    // Two frames are allowed for the stream to recover before the level is checked.
    if (i > 2 * kN) {
      ASSERT_NEAR(y, 0.5f, 1e-6f) << i;
    }
  }
}

TEST(StereoOverlapAddFramer, KeepsTheChannelsApart) {
  constexpr int kN = 2048, kH = 256, kT = 700;
  StereoOverlapAddFramer framer(identity<DSP::StereoSample>(), kN, kH, 4);
  for (int i = 0; i < kT + kN + 5; ++i) {
    // The right channel is 0 at the moment of the left impulse, so its delayed sine has one zero
    // sample at pop 700 + 2047 = 2747, which the last expectation allows for.
    framer.push(i == kT ? DSP::StereoSample{1.0f, 0.0f}
                        : DSP::StereoSample{0.0f, 0.25f * std::sin(0.01f * i)});
    const DSP::StereoSample y = framer.pop();
    EXPECT_NEAR(y.left, i == kT + kN - 1 ? 1.0f : 0.0f, 1e-6f) << i;
    const float expected = i >= kN - 1 ? 0.25f * std::sin(0.01f * (i - kN + 1)) : 0.0f;
    EXPECT_NEAR(y.right, i - (kN - 1) == kT ? 0.0f : expected, 1e-6f) << i;
  }
}

}  // namespace
}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
