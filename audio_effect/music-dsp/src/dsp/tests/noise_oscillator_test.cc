/*
 * Checks the noise oscillator at three levels: the integer generator's exact sequence, the
 * sample-by-sample filtering of pink and red noise, and the resulting spectrum. Tests that need a
 * known sequence run on a fresh thread, since the generator state is per thread, and follow it
 * with their own copy of the recurrence. shapingFilter rebuilds the shaping stage as a reference
 * to run beside the oscillator, while shapingMagnitudeDb computes the same response from the
 * coefficients. Pink is white noise through one such stage scaled by 0.25, red is pink through a
 * second.
 */
#include "music_dsp/dsp/noise_oscillator.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "music_dsp/dsp/fft.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The generator's state belongs to the thread: a new thread starts afresh.
template <typename F>
void onFreshThread(F f) {
  // Joining before the return keeps the caller's locals alive for lambdas that capture them by
  // reference, and makes their results ready to read afterwards.
  std::thread thread(f);
  thread.join();
}

IIRFilter shapingFilter() {
  IIRFilter filter(6);
  filter.setBCoefficients({NoiseOscillator::kShapingB.begin(), NoiseOscillator::kShapingB.end()});
  filter.setACoefficients({NoiseOscillator::kShapingA.begin(), NoiseOscillator::kShapingA.end()});
  return filter;
}

// Evaluates B(z) / A(z) on the unit circle at angle pi * fraction, so 1.0 is Nyquist and 0.5 a
// quarter of the sample rate. No filter state is involved, which makes it independent of
// IIRFilter's processing.
double shapingMagnitudeDb(double fractionOfNyquist) {
  std::complex<double> b, a;
  const std::complex<double> z1 = std::polar(1.0, -kPi * fractionOfNyquist);
  std::complex<double> zk = 1.0;
  for (std::size_t k = 0; k < 7; ++k) {
    b += static_cast<double>(NoiseOscillator::kShapingB[k]) * zk;
    a += static_cast<double>(NoiseOscillator::kShapingA[k]) * zk;
    // zk holds z^-k, starting from 1 for k = 0, so it must be advanced after both sums have used
    // it.
    zk *= z1;
  }
  return 20.0 * std::log10(std::abs(b / a));
}

TEST(NoiseOscillator, WhiteNoiseStartsFromTheGeneratorsSeed) {
  onFreshThread([] {
    NoiseOscillator noise(NoiseOscillator::White);
    EXPECT_FLOAT_EQ(noise.getNextSample(), 41.0f / 32767.0f * 2.0f - 1.0f);
    float lo = 1.0f, hi = -1.0f;
    for (int i = 0; i < 100000; ++i) {
      const float w = noise.getNextSample();
      lo = std::min(lo, w);
      hi = std::max(hi, w);
    }
    EXPECT_GE(lo, -1.0f);
    EXPECT_LE(hi, 1.0f);
    // Only 17 of the 32768 generator values, 0 to 16, map below -0.999, and 17 at the top map
    // above 0.999. The many draws are there to hit both groups.
    EXPECT_LT(lo, -0.999f);
    EXPECT_GT(hi, 0.999f);
  });
}

TEST(NoiseOscillator, GeneratorFollowsItsRecurrenceOnEveryThread) {
  std::vector<std::int32_t> first, second;
  onFreshThread([&] { for (int i = 0; i < 5; ++i) first.push_back(nextNoiseRandom()); });
  onFreshThread([&] { for (int i = 0; i < 5; ++i) second.push_back(nextNoiseRandom()); });
  std::uint32_t state = 1u;
  for (std::size_t i = 0; i < 5; ++i) {
    // Relies on unsigned wrap-around modulo 2^32. From state 1 the first step gives 2745024, and
    // bits 16 to 30 of that are 41.
    state = state * 214013u + 2531011u;
    EXPECT_EQ(first[i], static_cast<std::int32_t>((state >> 16) & 0x7FFF));
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[0], 41);
}

// Pink and red read the same running filters: switching keeps their states.
TEST(NoiseOscillator, ModeChangeKeepsTheFilterStates) {
  onFreshThread([] {
    NoiseOscillator noise(NoiseOscillator::Pink);
    IIRFilter pink = shapingFilter();
    IIRFilter red = shapingFilter();
    std::uint32_t state = 1u;
    // A private copy of the generator: calling nextNoiseRandom here would take draws from the
    // state the oscillator uses on this same thread, and the two would fall out of step.
    auto white = [&state] {
      state = state * 214013u + 2531011u;
      return static_cast<float>((state >> 16) & 0x7FFF) / 32767.0f * 2.0f - 1.0f;
    };
    for (int i = 0; i < 500; ++i) ASSERT_EQ(noise.getNextSample(), 0.25f * pink.processSample(white()));
    noise.setNoiseMode(NoiseOscillator::Red);
    for (int i = 0; i < 500; ++i) {
      // Red still runs the pink stage for each sample and feeds its output to the second filter.
      // The reference pink filter advances here too, which is why it still matches after the
      // switch back.
      ASSERT_EQ(noise.getNextSample(), 0.25f * red.processSample(0.25f * pink.processSample(white())));
    }
    noise.setNoiseMode(NoiseOscillator::Pink);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(noise.getNextSample(), 0.25f * pink.processSample(white()));
    // reset clears both memories.
    noise.reset();
    pink.reset();
    noise.setNoiseMode(NoiseOscillator::Red);
    red.reset();
    ASSERT_EQ(noise.getNextSample(), 0.25f * red.processSample(0.25f * pink.processSample(white())));
  });
}

TEST(NoiseOscillator, ShapingFilterFallsAboutThreeDecibelsPerOctave) {
  struct Point {
    double fraction;
    double db;
  };
  // The filter as it runs, measured from its impulse response.
  IIRFilter filter = shapingFilter();
  constexpr int kN = 1 << 16;
  // Long enough for the slow low end: at fraction 0.0005 the 65536 samples span about 16 cycles.
  std::vector<double> h(kN);
  for (int i = 0; i < kN; ++i) h[static_cast<std::size_t>(i)] = filter.processSample(i == 0 ? 1.0f : 0.0f);
  for (const Point p : {Point{0.0005, 22.2}, Point{0.1, 8.0}, Point{0.2, 4.9}, Point{0.5, 0.0},
                        Point{0.9, -8.0}}) {
    // First the response computed from the coefficients, then below the one measured on the
    // running filter, both against the same target. From 0.1 to 0.2, one octave, the targets drop
    // by 3.1 dB.
    EXPECT_NEAR(shapingMagnitudeDb(p.fraction), p.db, 0.1) << p.fraction;
    std::complex<double> sum;
    // A direct Fourier sum at exactly this frequency, so the fraction need not fall on an FFT bin.
    for (int i = 0; i < kN; ++i) sum += h[static_cast<std::size_t>(i)] * std::polar(1.0, -kPi * p.fraction * i);
    EXPECT_NEAR(20.0 * std::log10(std::abs(sum)), p.db, 0.1) << p.fraction;
  }
}

// 60 s at 48 kHz, averaged periodograms of 4096 samples: pink follows
// 0.25^2 |H|^2 times the white variance, red 0.25^4 |H|^4, within 1 dB.
class NoiseSpectrum : public ::testing::TestWithParam<int> {};

TEST_P(NoiseSpectrum, FollowsTheShapingFilter) {
  constexpr int kSegment = 4096;
  constexpr int kSegments = 60 * 48000 / kSegment;
  // The variance of a uniform distribution over [-1, 1]: 2^2 / 12.
  const double whiteVariance = 1.0 / 3.0;
  const int mode = GetParam();
  NoiseOscillator noise(mode);
  for (int i = 0; i < 10000; ++i) noise.getNextSample();  // settle the filters
  FFT<float> fft;
  fft.init(kSegment);
  std::vector<float> window(kSegment), segment(kSegment);
  double windowPower = 0.0;
  for (int i = 0; i < kSegment; ++i) {
    window[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / kSegment));
    // Dividing by the window's summed squares makes the average of |bin|^2 equal the variance for
    // white input, so the measured power compares directly with whiteVariance.
    windowPower += window[static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i)];
  }
  std::vector<std::complex<float>> bins(kSegment / 2 + 1);
  std::vector<double> power(bins.size(), 0.0);
  for (int s = 0; s < kSegments; ++s) {
    for (int i = 0; i < kSegment; ++i) {
      segment[static_cast<std::size_t>(i)] = noise.getNextSample() * window[static_cast<std::size_t>(i)];
    }
    fft.forwardReal(segment.data(), bins.data());
    for (std::size_t k = 0; k < bins.size(); ++k) power[k] += std::norm(bins[k]) / windowPower / kSegments;
  }
  // Multiplies the decibels of one stage, so for red the power response is squared. Any mode other
  // than Pink counts as two stages, so White would not fit this test.
  const double stages = mode == NoiseOscillator::Pink ? 1.0 : 2.0;
  for (double fraction : {0.02, 0.1, 0.2, 0.5, 0.9}) {
    const int centre = static_cast<int>(fraction * kSegment / 2);
    double measured = 0.0, expected = 0.0;
    // Summing 17 bins steadies the estimate. For 0.02 the centre is bin 40 and the sum covers 32
    // to 48; at 0.9 it still ends below the last bin, 2048.
    for (int k = centre - 8; k <= centre + 8; ++k) {
      measured += power[static_cast<std::size_t>(k)];
      const double shapeDb = shapingMagnitudeDb(2.0 * k / kSegment) + 20.0 * std::log10(0.25);
      expected += whiteVariance * std::pow(10.0, stages * shapeDb / 10.0);
    }
    EXPECT_NEAR(10.0 * std::log10(measured / expected), 0.0, 1.0) << "mode " << mode << " at " << fraction;
  }
}

INSTANTIATE_TEST_SUITE_P(PinkAndRed, NoiseSpectrum,
                         ::testing::Values(NoiseOscillator::Pink, NoiseOscillator::Red));

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
