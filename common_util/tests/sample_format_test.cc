/*
 * Checks the conversions between int16, unit float and int16-scale float, and the interleaving
 * helpers built around the same sample types. Single-sample functions are pinned first, with
 * rounding, saturation and NaN cases. The array forms are then compared with the per-sample
 * arithmetic and tried with views of unequal length. The last tests take planar data through
 * interleaving and back, once on two threads at the same time.
 */
#include "common_util/sample_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace kivocore {
namespace {

// Positive input scales by 32767 and negative by 32768: 0.5 gives 16383.5, which rounds to 16384,
// while -0.5 gives exactly -16384. The small 1e-6 scales to about 0.03 and rounds to 0.
TEST(SampleFormatTest, UnitFloatToInt16RoundsAndSaturatesPerSide) {
  const struct {
    float in;
    int16_t out;
  } cases[] = {{1.0f, 32767},  {-1.0f, -32768}, {0.5f, 16384}, {-0.5f, -16384},
               {2.0f, 32767},  {-3.0f, -32768}, {0.0f, 0},     {1e-6f, 0}};
  for (const auto& c : cases) EXPECT_EQ(unitFloatToInt16Sample(c.in), c.out) << c.in;
}

// The -2.5 and 2.5 cases tell this rounding from half-to-even, which would give -2 and 2.
TEST(SampleFormatTest, Int16ScaleToInt16RoundsHalvesAwayFromZero) {
  const struct {
    float in;
    int16_t out;
  } cases[] = {{32766.4f, 32766}, {32766.5f, 32767}, {1e9f, 32767},  {-32767.5f, -32768},
               {-2.5f, -3},       {2.5f, 3},         {0.0f, 0},      {-1e9f, -32768}};
  for (const auto& c : cases) EXPECT_EQ(int16ScaleToInt16Sample(c.in), c.out) << c.in;
}

// Non-finite and huge floats saturate, and a NaN is silence, in both scales
// (UBSan flags any of them reaching the integer conversion).
TEST(SampleFormatTest, NonFiniteSamplesSaturateAndNaNIsSilence) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    int16_t out;
  } cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0},
               {-std::numeric_limits<float>::quiet_NaN(), 0},
               {inf, 32767},
               {-inf, -32768},
               {3.4e38f, 32767},
               {-3.4e38f, -32768}};
  for (const auto& c : cases) {
    EXPECT_EQ(unitFloatToInt16Sample(c.in), c.out) << c.in;
    EXPECT_EQ(int16ScaleToInt16Sample(c.in), c.out) << c.in;
  }
}

TEST(SampleFormatTest, FloatScalesUseThePositiveAndNegativeFactors) {
  EXPECT_FLOAT_EQ(int16ToUnitFloatSample(-32768), -1.0f);
  EXPECT_FLOAT_EQ(int16ToUnitFloatSample(32767), 1.0f);
  EXPECT_EQ(int16ToUnitFloatSample(0), 0.0f);
  EXPECT_EQ(unitFloatToInt16ScaleSample(-1.0f), -32768.0f);
  EXPECT_EQ(unitFloatToInt16ScaleSample(1.0f), 32767.0f);
  EXPECT_EQ(unitFloatToInt16ScaleSample(2.0f), 65534.0f);  // no clamping
  EXPECT_FLOAT_EQ(int16ScaleToUnitFloatSample(32767.0f), 1.0f);
  EXPECT_FLOAT_EQ(int16ScaleToUnitFloatSample(-32768.0f), -1.0f);
  // Every int16 survives the trip through unit floats.
  for (int v = -32768; v <= 32767; ++v) {
    // The counter is an int because an int16_t could not pass 32767 to end the loop.
    ASSERT_EQ(unitFloatToInt16Sample(int16ToUnitFloatSample(static_cast<int16_t>(v))), v);
  }
}

// The vector loops of the scale conversions give the products of the plain
// branch per sample, bit for bit, signed zeros and non-finite values
// included.
TEST(SampleFormatTest, ScaleConversionsEqualTheBranchPerSample) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> x = {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::denorm_min(), -1.0f, 1.0f, 3.4e38f};
  std::uint32_t state = 12345u;
  while (x.size() < 1001) {  // odd, so the vector loops have a remainder
    // Unsigned arithmetic wraps by definition, so the sequence is the same on each run. Read as
    // signed and divided by 2^31, a state lands between -1 and 1.
    state = state * 1664525u + 1013904223u;
    x.push_back(static_cast<float>(static_cast<std::int32_t>(state)) / 2147483648.0f);
  }
  // Comparing bit patterns separates -0 from 0, which == treats as equal.
  const auto bits = [](float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  std::vector<float> scaled(x.size()), unit(x.size());
  convertFloatToInt16Scale(x, scaled);
  convertInt16ScaleToFloat(x, unit);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Zero is not greater than 0, so both zeros take the negative factor and keep their sign.
    const float up = x[i] > 0.0f ? x[i] * 32767.0f : x[i] * 32768.0f;
    // The expected value multiplies by the reciprocal, since a true division could differ in the
    // last bit.
    const float down = x[i] > 0.0f ? x[i] * (1.0f / 32767.0f) : x[i] * (1.0f / 32768.0f);
    // For a NaN only its being NaN is required, not its exact bits.
    if (std::isnan(up)) {
      EXPECT_TRUE(std::isnan(scaled[i]) && std::isnan(unit[i])) << i;
      continue;
    }
    EXPECT_EQ(bits(scaled[i]), bits(up)) << x[i];
    EXPECT_EQ(bits(unit[i]), bits(down)) << x[i];
  }
  // This overwrites x, so it has to come after the loop that derives the expected values from x.
  // Index 1000 is the last sample, in the remainder of the vector loop.
  convertFloatToInt16Scale(x, x);  // in place
  EXPECT_EQ(bits(x[1000]), bits(scaled[1000]));
}

TEST(SampleFormatTest, ArrayFormsStopAtTheShorterView) {
  const std::array<float, 4> in = {0.5f, -0.5f, 1.0f, -1.0f};
  std::array<int16_t, 3> out = {7, 7, 7};
  // Four inputs meet three outputs, so three are converted and the count says so.
  EXPECT_EQ(floatToInt16Samples(in, out), 3);
  EXPECT_EQ(out[0], 16384);
  EXPECT_EQ(out[1], -16384);
  EXPECT_EQ(out[2], 32767);
  std::array<float, 2> back{};
  EXPECT_EQ(int16ToFloatSamples(span<const int16_t>(out), back), 2);
  // 16384 / 32767 is about 0.500015, so the trip back is close to 0.5 but not equal.
  EXPECT_NEAR(back[0], 0.5f, 1e-4);

  std::array<float, 2> scaled{};
  convertFloatToInt16Scale(span<const float>(in.data(), 2), scaled);
  // The scale conversion keeps the fraction, 0.5 * 32767 = 16383.5; rounding happens only in the
  // step to int16 below.
  EXPECT_EQ(scaled[0], 16383.5f);
  std::array<int16_t, 2> rounded{};
  convertFloatToInt16(span<const float>(scaled), rounded);
  EXPECT_EQ(rounded[0], 16384);
}

TEST(SampleFormatTest, InterleaveThenDeinterleaveRestoresThePlanarData) {
  constexpr int kFrames = 5;
  int16_t left[kFrames] = {1, 2, 3, 4, 5};
  int16_t right[kFrames] = {-1, -2, -3, -4, -5};
  const int16_t* planar[] = {left, right};
  std::array<int16_t, 2 * kFrames> interleaved{};
  EXPECT_EQ(interleaveInt16(planar, interleaved, kFrames), kFrames);
  EXPECT_EQ(interleaved[0], 1);
  EXPECT_EQ(interleaved[1], -1);
  // Frame f of channel c sits at 2 * f + c, so index 9 is frame 4 of the right channel.
  EXPECT_EQ(interleaved[9], -5);
  int16_t l2[kFrames] = {}, r2[kFrames] = {};
  int16_t* const restored[] = {l2, r2};
  EXPECT_EQ(deinterleaveInt16(span<const int16_t>(interleaved), restored, kFrames), kFrames);
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(l2[i], left[i]);
    EXPECT_EQ(r2[i], right[i]);
  }
  // A request beyond the interleaved view is cut to it.
  float a[8] = {}, b[8] = {};
  float* const wide[] = {a, b};
  const std::array<float, 6> three = {1, 2, 3, 4, 5, 6};
  // Six values over two channels make three frames, although eight were asked for. b[2] takes the
  // last value, and a[3] keeps its initial 0.
  EXPECT_EQ(deinterleaveInt32(three, wide, 8), 3);
  EXPECT_EQ(b[2], 6.0f);
  EXPECT_EQ(a[3], 0.0f);
}

// A planar buffer with the channel view the interleave helpers read.
struct PlanarBuffer {
  std::vector<std::vector<float>> channels;
  // The span points into the channel's vector, so it holds only until that vector is resized or
  // destroyed.
  span<float> getChannel(int c) { return channels[c]; }
};

// Two threads convert buffers of very different lengths, 16 and 4096 frames, so any scratch
// storage shared between calls would show up as a wrong size or wrong samples.
TEST(SampleFormatTest, InterleavedVectorsRoundTripOnManyThreadsAtOnce) {
  std::atomic<int> failures{0};
  // Workers only count mismatches in the atomic; the verdict comes on the main thread after both
  // joins.
  auto worker = [&failures](int frames) {
    PlanarBuffer buffer{{std::vector<float>(frames), std::vector<float>(frames)}};
    for (int i = 0; i < frames; ++i) {
      buffer.channels[0][i] = static_cast<float>(i);
      buffer.channels[1][i] = static_cast<float>(-i);
    }
    for (int round = 0; round < 300; ++round) {
      const std::vector<float> interleaved = audioBufferToInterleaved(buffer, 2, frames);
      // The size is tested first, so a vector that is too short is never indexed. The sample read
      // is the last one of channel 1: for 16 frames, index 31 holding -15.
      if (interleaved.size() != static_cast<std::size_t>(2 * frames) ||
          interleaved[2 * (frames - 1) + 1] != static_cast<float>(1 - frames)) {
        failures.fetch_add(1);
      }
      PlanarBuffer copy{{std::vector<float>(frames), std::vector<float>(frames)}};
      interleavedToAudioBuffer(copy, interleaved, 2, frames);
      if (copy.channels != buffer.channels) failures.fetch_add(1);
    }
  };
  std::thread small(worker, 16);
  std::thread large(worker, 4096);
  small.join();
  large.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kivocore
