// Chroma's whole-signal path against its frame-at-a-time one: Process
// searches the peaks of several frames at once and sums their classes
// together, with the powers kept between the passes or the frames taken
// again, and its classes equal Compute's over the spectrogram bit for bit
// (frame counts off the block size, 7, 12 and 24 classes, both pad types).
// The tuning's choice of the stronger half of the peaks equals the stable
// sort's upper half, ties included, and the deviation histogram bins every
// residual as a search of its edges does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "kivo_engine/src/audio/chroma.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/audio/tests/same_bits.h"

namespace kivo {
namespace {

// A chord a little sharp that changes every third of a second over a
// noise floor, so that every frame has peaks and a floor in every bin.
std::vector<float> Chords(int rate, double seconds) {
  std::mt19937 rng(11);
  std::normal_distribution<float> floor(0.0f, 0.003f);
  const double roots[] = {110.0, 146.8, 130.8, 164.8, 98.0};
  std::vector<float> x(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double root = roots[static_cast<size_t>(t * 3.0) % 5] * std::pow(2.0, 0.23 / 12.0);
    double v = 0.0;
    for (const double ratio : {1.0, 1.26, 1.5}) {
      for (int h = 1; h <= 6; ++h) v += std::sin(2.0 * M_PI * root * ratio * h * t) / (h * 5.0);
    }
    x[i] = static_cast<float>(v) + floor(rng);
  }
  return x;
}

TEST(ChromaBlocksTest, ProcessEqualsComputeOverTheSpectrogram) {
  struct Case {
    int rate, fft, hop, pad, window, classes;
    double seconds;
  };
  // Hops of 512 and 441 keep the powers between the passes; 256 and 100
  // take the frames again.
  for (const Case c : {Case{44100, 2048, 512, kPadCenterReflect, kWindowPeriodicHann, 12, 1.25},
                       Case{44100, 2048, 256, kPadCenterReflect, kWindowPeriodicHann, 12, 1.1},
                       Case{22050, 2048, 441, kPadCenterZeros, kWindowHann, 12, 2.0},
                       Case{22050, 1024, 100, kPadCenterZeros, kWindowHann, 24, 0.7},
                       Case{16000, 512, 160, kPadCenterZeros, kWindowPeriodicHann, 7, 1.0}}) {
    SCOPED_TRACE(std::to_string(c.fft) + " / " + std::to_string(c.hop) + ", " +
                 std::to_string(c.classes) + " classes");
    const std::vector<float> x = Chords(c.rate, c.seconds);
    const int n = static_cast<int>(x.size());
    Chroma whole(c.fft, c.hop, 0, c.pad, c.window, c.rate, c.classes);
    whole.Process(x.data(), n);
    SpectrumProcessor spectrum(c.fft, c.hop, 0, c.pad, c.window);
    spectrum.Process(x.data(), n);
    Chroma frames(c.fft, c.hop, 0, c.pad, c.window, c.rate, c.classes);
    frames.Compute(spectrum.Output());
    ASSERT_GT(whole.Output().NumRows(), 8);
    EXPECT_NE(whole.Output().NumRows() % Chroma::kLanes, 0);
    EXPECT_EQ(whole.Output().NumCols(), c.classes);
    EXPECT_TRUE(SameBits(whole.Output(), frames.Output()));
  }
}

TEST(ChromaBlocksTest, NonFiniteSamplesGiveFramesOfTheRightShape) {
  std::vector<float> x = Chords(22050, 0.5);
  x[3000] = std::nanf("");
  x[7000] = INFINITY;
  Chroma chroma(2048, 512, 0, kPadCenterZeros, kWindowHann, 22050, 12);
  chroma.Process(x.data(), static_cast<int>(x.size()));
  EXPECT_EQ(chroma.Output().NumRows(), static_cast<int64_t>(x.size()) / 512 + 1);
  EXPECT_EQ(chroma.Output().NumCols(), 12);
}

// The stable sort's upper half, as the tuning was first chosen.
float TuningOfSortedHalf(std::vector<std::pair<float, float>> peaks) {
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<float> strong;
  for (size_t i = peaks.size() / 2; i < peaks.size(); ++i) strong.push_back(peaks[i].second);
  return Chroma::PitchTuning(strong, 0.01f, 12);
}

TEST(ChromaBlocksTest, StrongerHalfOfThePeaksIsTheStableSortsUpperHalf) {
  // Few distinct magnitudes, so that the middle one is shared by many
  // peaks; the earlier of them sharp, the later flat, so that which of
  // them count decides the tuning.
  std::mt19937 rng(3);
  int decided = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int count = 1 + trial % 41;
    std::vector<std::pair<float, float>> peaks;
    for (int i = 0; i < count; ++i) {
      const float magnitude = static_cast<float>(1 + rng() % 3);
      const double cents = i < count / 2 ? 20.0 + rng() % 5 : -30.0 - rng() % 5;
      const float hz = static_cast<float>(220.0 * std::pow(2.0, (rng() % 24 + cents / 100.0) / 12.0));
      peaks.emplace_back(magnitude, hz);
    }
    const float expected = TuningOfSortedHalf(peaks);
    ASSERT_EQ(Chroma::TuningOfPeaks(peaks, 0.01f, 12), expected) << "trial " << trial;
    decided += expected < 0.0f;
  }
  EXPECT_GT(decided, 0);
  EXPECT_LT(decided, 300);
  EXPECT_EQ(Chroma::TuningOfPeaks({}, 0.01f, 12), Chroma::kNoPeak);
}

TEST(ChromaBlocksTest, HistogramBinsEveryResidualAsItsEdgesSay) {
  for (const float resolution : {0.01f, 0.013f, 0.05f, 0.3f, 1.0f}) {
    SCOPED_TRACE(resolution);
    const int edges = static_cast<int>(std::ceil(1.0 / static_cast<double>(resolution))) + 1;
    std::vector<float> edge(static_cast<size_t>(edges));
    for (int i = 0; i < edges; ++i) edge[static_cast<size_t>(i)] = i * resolution - 0.5f;
    const auto residual_of = [](float f) {
      const float position = 12.0f * std::log2(f / 27.5f);
      const float residual = position - std::trunc(position);
      return residual >= 0.5f ? residual - 1.0f : residual;
    };
    // Residuals across a class from 20 Hz up (below A0's 27.5 Hz they are
    // negative), and the two neighbouring frequencies whose residuals fall
    // either side of each inner edge.
    std::vector<float> hz;
    for (int step = 0; step < 4000; ++step) {
      hz.push_back(static_cast<float>(20.0 * std::pow(2.0, step / 1000.0)));
    }
    for (int i = 1; i + 1 < edges; ++i) {
      const float at = edge[static_cast<size_t>(i)];
      for (const int octave : {2, 5}) {
        const auto hz_of = [&](double residual) {
          return static_cast<float>(27.5 * std::pow(2.0, (octave * 12 + residual) / 12.0));
        };
        float below = hz_of(at - resolution / 2), above = hz_of(at + resolution / 2);
        if (!(residual_of(below) < at) || residual_of(above) < at) continue;
        while (std::nextafter(below, above) < above) {
          const float mid = below + (above - below) / 2;
          if (mid <= below || mid >= above) break;
          (residual_of(mid) < at ? below : above) = mid;
        }
        hz.push_back(below);
        hz.push_back(above);
      }
    }
    // Residuals within a few units in the last place of an edge, where the
    // grid's own rounding names the bin above (28.18 Hz at 0.013) or below
    // (55.127 Hz at 0.01) the one the edges say.
    for (const float f : {28.1801949f, 28.1801968f, 55.1272202f, 55.127224f}) hz.push_back(f);
    for (const float f : hz) {
      const float residual = residual_of(f);
      // The first edge from 1 on above the residual; none: every count 0.
      float expected = edge[0];
      for (int j = 1; j < edges; ++j) {
        if (residual < edge[static_cast<size_t>(j)]) {
          expected = edge[static_cast<size_t>(j) - 1];
          break;
        }
      }
      ASSERT_EQ(Chroma::PitchTuning({f}, resolution, 12), expected) << f << " Hz";
    }
  }
}

}  // namespace
}  // namespace kivo
