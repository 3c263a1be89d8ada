/*
 * Checks the limiter against its gain law, then the block forms against each other. Settled values
 * and recovery are compared with closed formulas, the ceiling with seeded noise driven far above
 * the gate. The forms are expected to agree bit for bit, as they run the same arithmetic on the
 * same state; separate limiter objects keep one run from affecting another.
 */
#include "audio_effect/src/dsplib/dynamics/c_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

// The capture lives as long as the test, so it sees the lines of every setter called in the body.
class CLimiterLogTest : public ::testing::Test {
 protected:
  kivotest::PrintLogCapture log_;
  static std::vector<std::string> Lines() { return kivotest::PrintLogCapture::Texts(); }
};

// The fixed seed gives the same samples on each run, so a failure can be repeated.
std::vector<float> Noise(size_t n, float amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

// Returns only the last output, which is the settled value once count is large enough.
float Feed(CLimiter& limiter, float x, int count) {
  float y = 0.0f;
  for (int i = 0; i < count; ++i) y = limiter.ProcessSample(x);
  return y;
}

TEST(CLimiterTest, SettlesAndCatchesOvershootsAsTheGainLawSays) {
  // Under the gate the gain settles at the smoothed target's fixed point
  // 0.0999 / 0.1001; a steady overshoot settles at 0.998 of the gate.
  struct Case {
    float input;
    float expected;
  };
  for (const Case& c :
       {Case{0.25f, 0.25f * 0.0999f / 0.1001f}, Case{1.0f, 0.5f * 0.0999f / 0.1001f}}) {
    CLimiter limiter;
    limiter.SetGate(0.5f);
    // The slow rise has a time constant of about 10000 samples, so 200000 leave no visible trace
    // of the start.
    const float y = Feed(limiter, c.input, 200000);
    EXPECT_NEAR(y, c.expected, 1e-4) << c.input;
    EXPECT_LE(y, 0.5f);
  }

  // One full-scale sample after silence comes out exactly at the gate and
  // leaves the gain at one half, from where it recovers by the 0.9999
  // recursion: about 63 % of the way back after 10000 samples.
  CLimiter limiter;
  limiter.SetGate(0.5f);
  Feed(limiter, 0.0f, 100);
  // The clamp gives a gain of 0.5 / 1, and all the values are exact in binary, so equality can be
  // asked for.
  EXPECT_EQ(limiter.ProcessSample(1.0f), 0.5f);
  EXPECT_NEAR(limiter.ProcessSample(0.1f) / 0.1f, 0.5f, 1e-3);
  // With the sample before it this makes 10000 steps of the rise. The remaining distance of 0.5
  // shrinks by 0.9999 each time, to about 0.5 / e, so the gain is near 0.816. That is below the
  // smoothed target, which therefore does not interfere.
  const float recovered = Feed(limiter, 0.1f, 9999) / 0.1f;
  EXPECT_NEAR(recovered, 1.0f - 0.5f * std::exp(-1.0f), 0.01f);
}

TEST(CLimiterTest, NoOutputAboveTheGateInAnyForm) {
  // About 0.891. The 12 dB pre-gain multiplies by nearly 4, so the noise on the left goes far over
  // the gate much of the time.
  const float gate = std::pow(10.0f, -0.05f);
  const std::vector<float> left = Noise(48000, 1.0f, 1);
  const std::vector<float> right = Noise(48000, 0.3f, 2);

  CLimiter mono;
  mono.SetGate(gate);
  mono.SetPreGaindB(12.0f);
  std::vector<float> out(left.size());
  mono.Process(left, out);
  for (float v : out) ASSERT_LE(std::fabs(v), gate);

  CLimiter stereo;
  stereo.SetGate(gate);
  stereo.SetPreGaindB(12.0f);
  std::vector<float> out_left(left.size()), out_right(right.size());
  stereo.ProcessStereo(left, right, out_left, out_right);
  for (size_t i = 0; i < left.size(); ++i) {
    ASSERT_LE(std::max(std::fabs(out_left[i]), std::fabs(out_right[i])), gate);
    // One gain for both channels: the ratio between them is kept.
    if (std::fabs(left[i]) > 1e-3f) {
      ASSERT_NEAR(out_right[i] / out_left[i], right[i] / left[i],
                  1e-3f * std::fabs(right[i] / left[i]) + 1e-5f);
    }
  }
}

TEST(CLimiterTest, InterleavedAndPlanarFormsMatchTheStereoAndMonoForms) {
  const std::vector<float> left = Noise(1000, 1.5f, 3);
  const std::vector<float> right = Noise(1000, 0.7f, 4);

  CLimiter reference;
  reference.SetGate(0.8f);
  std::vector<float> ref_left(left.size()), ref_right(right.size());
  reference.ProcessStereo(left, right, ref_left, ref_right);

  // Interleaved, in place, in uneven blocks.
  CLimiter interleaved;
  interleaved.SetGate(0.8f);
  interleaved.SetChannels(2);
  std::vector<float> frames(2 * left.size());
  for (size_t i = 0; i < left.size(); ++i) {
    frames[2 * i] = left[i];
    frames[2 * i + 1] = right[i];
  }
  kivocore::span<float> all(frames);
  // Blocks of 300 and 700 frames must equal one run of 1000, which holds only if the gain state
  // carries over between calls. Input and output are the same memory.
  interleaved.ProcessInterleaved(all.first(2 * 300), all.first(2 * 300));
  interleaved.ProcessInterleaved(all.subspan(2 * 300), all.subspan(2 * 300));
  for (size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(frames[2 * i], ref_left[i]) << i;
    ASSERT_EQ(frames[2 * i + 1], ref_right[i]) << i;
  }

  CLimiter planar;
  planar.SetGate(0.8f);
  std::vector<float> p_left(left.size()), p_right(right.size());
  const float* ins[] = {left.data(), right.data()};
  float* outs[] = {p_left.data(), p_right.data()};
  planar.ProcessPlanar(ins, outs, static_cast<int32_t>(left.size()));
  EXPECT_EQ(p_left, ref_left);
  EXPECT_EQ(p_right, ref_right);

  // One channel: the interleaved form is the mono form.
  CLimiter mono_a, mono_b;
  mono_a.SetGate(0.8f);
  mono_b.SetGate(0.8f);
  // Only the interleaved form reads the channel count, so the other limiter goes without one.
  mono_b.SetChannels(1);
  std::vector<float> a(left.size()), b(left.size());
  mono_a.Process(left, a);
  mono_b.ProcessInterleaved(left, b);
  EXPECT_EQ(a, b);
}

TEST(CLimiterTest, ResetRestoresTheStartStateButKeepsTheGate) {
  const std::vector<float> x = Noise(2000, 2.0f, 5);
  CLimiter used;
  used.SetGate(0.5f);
  // This run leaves a reduced gain and a changed pre-gain behind. Since the gate is not set again
  // after Reset, equal outputs also show that it was kept.
  used.SetPreGaindB(6.0f);
  std::vector<float> scratch(x.size());
  used.Process(x, scratch);
  used.Reset();

  CLimiter fresh;
  fresh.SetGate(0.5f);
  std::vector<float> a(x.size()), b(x.size());
  used.Process(x, a);
  fresh.Process(x, b);
  EXPECT_EQ(a, b);
}

TEST_F(CLimiterLogTest, SettersLogTheirValues) {
  CLimiter limiter;
  limiter.SetGate(0.5f);
  limiter.SetPreGaindB(6.0f);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"CLimiter/SetGate 0.5", "CLimiter/SetPreGaindB 6, 1.99526"}));

  // Drops the two lines checked above, so the next comparison sees only the linear setter. The old
  // value it logs, 1.99526, is the 6 dB set before.
  kivotest::PrintLogCapture::Clear();
  limiter.SetPreGainLinear(2.0f);
  limiter.SetPreGainLinear(2.0f);  // unchanged: silent
  EXPECT_EQ(Lines(), (std::vector<std::string>{"CLimiter/SetPreGainLinear 2 <-- 1.99526"}));
}

TEST(VectorRoutinesTest, ScaleAndAdd) {
  std::vector<float> a = {1, 2}, b = {3, 4}, c(2);
  EXPECT_TRUE(vectorAdd(a, b, c));
  EXPECT_EQ(c, (std::vector<float>{4, 6}));
  // Scales the sums from the line before in place, so 4 and 6 become 2 and 3.
  EXPECT_TRUE(vectorScale(0.5f, c));
  EXPECT_EQ(c, (std::vector<float>{2, 3}));
}

}  // namespace
}  // namespace ostrel
