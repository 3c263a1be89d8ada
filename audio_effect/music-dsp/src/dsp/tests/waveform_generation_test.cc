/*
 * Checks the path from a waveform type to the tables an oscillator reads: names, the harmonic
 * series behind each generator, sampling a generator into a table, and building a set of tables
 * for rising frequency bands. Small hand-made tables pin down wrapping and interpolation in
 * readTable. The sets are checked by size, band edges and lookup, and the sawtooth's by its
 * harmonics, since a band may hold just those that stay below the top frequency at its upper edge.
 * Types without a series must throw, both at the generator and at the set builder.
 */
#include "music_dsp/dsp/waveform_generation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(WaveformType, TextsBothWaysWithFallback) {
  const std::pair<WaveformType, const char*> cases[] = {{WaveformType::Sine, "Sine"},
                                                        {WaveformType::Sawtooth, "Sawtooth"},
                                                        {WaveformType::Triangle, "Triangle"},
                                                        {WaveformType::PWM, "PWM"},
                                                        {WaveformType::Noise, "Noise"}};
  for (const auto& c : cases) {
    EXPECT_EQ(waveformTypeToString(c.first), c.second);
    EXPECT_EQ(waveformTypeFromString(c.second), c.first);
  }
  EXPECT_EQ(waveformTypeToString(static_cast<WaveformType>(17)), "Noise");
  // Matching is case-sensitive, so "sine" is unknown and falls back to Noise, as the out-of-range
  // code 17 does in the other direction.
  EXPECT_EQ(waveformTypeFromString("sine"), WaveformType::Noise);
}

TEST(WaveformGeneration, GeneratorsMatchTheirSeries) {
  const auto sine = generateWaveform(4, createWaveformGenerator(WaveformType::Sine, 0));
  // Four points at 0, pi/2, pi and 3pi/2: the end of the period is left out, so the table joins up
  // when read in a loop.
  const float expected[] = {0.0f, 1.0f, 0.0f, -1.0f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(sine[i], expected[i], 1e-6f);

  const auto saw1 = createWaveformGenerator(WaveformType::Sawtooth, 1);
  const auto tri1 = createWaveformGenerator(WaveformType::Triangle, 1);
  const auto tri2 = createWaveformGenerator(WaveformType::Triangle, 2);
  // With one harmonic the sawtooth is a sine scaled by 2 / pi, about 0.637. A triangle has odd
  // harmonics only, so asking for two adds nothing to the first.
  for (float x : {0.3f, 1.0f, 2.5f, 4.0f}) {
    EXPECT_NEAR(saw1(x), std::sin(x) * 2.0 / kPi, 1e-6);
    EXPECT_FLOAT_EQ(tri2(x), tri1(x));
  }
  // Many harmonics: the ramp reaches about 1 before pi and the triangle 1 at pi/2.
  EXPECT_NEAR(createWaveformGenerator(WaveformType::Sawtooth, 400)(static_cast<float>(kPi / 2)),
              0.5f, 0.01f);
  EXPECT_NEAR(createWaveformGenerator(WaveformType::Triangle, 99)(static_cast<float>(kPi / 2)),
              1.0f, 0.01f);
}

TEST(WaveformGeneration, RefusesBadLengthsAndTypes) {
  const auto sine = createWaveformGenerator(WaveformType::Sine, 1);
  for (int n : {0, -3}) {
    try {
      generateWaveform(n, sine);
      // Reached only when no exception was thrown. The message is compared as well, since it has
      // to carry the refused length.
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot generate waveform of length " + std::to_string(n));
    }
  }
  for (auto type : {WaveformType::PWM, WaveformType::Noise}) {
    try {
      createWaveformGenerator(type, 4);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unknown WaveformType in createWaveformGenerator");
    }
    EXPECT_THROW(buildWavetableSet(type, 20.0f, 22050.0f, 2.0f), std::runtime_error);
  }
}

TEST(WaveformGeneration, ReadTableWrapsAndInterpolates) {
  const std::vector<float> table = {0.0f, 1.0f, 0.0f, -1.0f};
  // Positions are in cycles and wrap: 1.25 becomes 0.25, entry 1; -0.25 becomes 0.75, entry 3.
  // 0.125 * 4 = 0.5 lies halfway between entries 0 and 1, which gives 0.5.
  const std::pair<double, float> cases[] = {
      {1.25, 1.0f}, {-0.25, -1.0f}, {0.125, 0.5f}, {0.875, -0.5f}, {0.0, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(readTable(table, c.first), c.second, 1e-6f) << c.first;
  // Just below 1: between the last entry and the first.
  const std::vector<float> ramp = {10.0f, 20.0f, 30.0f, 40.0f};
  // 0.9375 * 4 = 3.75, so the result is a quarter of 40 plus three quarters of 10: 17.5.
  EXPECT_NEAR(readTable(ramp, 0.9375), 17.5f, 1e-4f);
  // NaN has no position in the table; it must read the first entry instead of becoming an index.
  EXPECT_FLOAT_EQ(readTable(ramp, std::nan("")), 10.0f);
}

TEST(WavetableSet, SynthesizerSetsHaveTheirBands) {
  const auto sine = buildWavetableSet(WaveformType::Sine, 20.0f, 22050.0f, 2.0f);
  ASSERT_EQ(sine.size(), 1u);
  EXPECT_EQ(sine[0].table.size(), 4096u);
  EXPECT_FLOAT_EQ(sine[0].upperFrequency, 22050.0f);

  for (auto type : {WaveformType::Sawtooth, WaveformType::Triangle}) {
    const auto set = buildWavetableSet(type, 20.0f, 22050.0f, 2.0f);
    // The edges rise by sqrt(2) from 20 Hz: 28.28, 40, 56.57 and so on. The twentieth is 20480,
    // and the next would be 28963, so the twenty-first is cut to 22050.
    ASSERT_EQ(set.size(), 21u);
    for (const auto& item : set) EXPECT_EQ(item.table.size(), 2048u);
    EXPECT_NEAR(set[0].upperFrequency, 28.28f, 0.01f);
    EXPECT_NEAR(set[1].upperFrequency, 40.0f, 0.01f);
    EXPECT_NEAR(set[2].upperFrequency, 56.57f, 0.01f);
    EXPECT_FLOAT_EQ(set.back().upperFrequency, 22050.0f);
    EXPECT_FLOAT_EQ(highestWavetableFrequency(set), 22050.0f);
    // 30 Hz lies above the first edge of 28.28 and below the second of 40, hence item 1.
    // Frequencies beyond the last edge get the last item, not null.
    EXPECT_EQ(findWavetableItem(set, 30.0f), &set[1]);
    EXPECT_EQ(findWavetableItem(set, 1e6f), &set.back());
  }
  // The first band holds 779 harmonics: the top one is visible in the table's
  // spectrum, the one above is not. The last band is a single sine.
  const auto saw = buildWavetableSet(WaveformType::Sawtooth, 20.0f, 22050.0f, 2.0f);
  // One bin of a Fourier sum over the table. The factor 2 / size makes a sine of amplitude A read
  // as A.
  auto harmonicAmplitude = [](const std::vector<float>& t, int k) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double w = 2.0 * kPi * k * static_cast<double>(i) / static_cast<double>(t.size());
      re += t[i] * std::cos(w);
      im += t[i] * std::sin(w);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(t.size());
  };
  // 22050 / 28.28 = 779.6, so harmonic 779 still fits at the band's upper edge and 780 would not.
  // The sawtooth gives it the amplitude 2 / (pi * 779), about 0.00082.
  EXPECT_NEAR(harmonicAmplitude(saw[0].table, 779), 2.0 / kPi / 779.0, 1e-5);
  EXPECT_LT(harmonicAmplitude(saw[0].table, 780), 1e-5);
  EXPECT_NEAR(harmonicAmplitude(saw.back().table, 1), 2.0 / kPi, 1e-5);
  EXPECT_LT(harmonicAmplitude(saw.back().table, 2), 1e-5);

  // Equal lower and upper limits leave no band. Lookup in such an empty set gives null and a top
  // frequency of 0, which callers have to expect.
  EXPECT_TRUE(buildWavetableSet(WaveformType::Sawtooth, 100.0f, 100.0f, 2.0f).empty());
  EXPECT_EQ(findWavetableItem(WavetableSet{}, 100.0f), nullptr);
  EXPECT_FLOAT_EQ(highestWavetableFrequency(WavetableSet{}), 0.0f);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
