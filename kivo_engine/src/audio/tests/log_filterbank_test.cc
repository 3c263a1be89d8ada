// The logarithmic filter banks: sizes per frame size, each band against the
// centre spacing written out here (nearest bin, ties upward, equal bins
// merged), normalisation, the silent Nyquist row, and the product with a
// spectrogram against a double loop, with the own bank or a caller's.
#include "kivo_engine/src/audio/log_filterbank_front_end.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/audio/log_filterbank.h"

namespace kivo {
namespace {

// The distinct bins of the centres 440 x 2^(k / bpo) strictly inside
// (30, 17000) Hz on a frame_size-point FFT at 44.1 kHz: the nearest bin, a
// tie going up, at most the last below Nyquist.
std::vector<int> ExpectedBins(int frame_size, int bpo) {
  const double df = 44100.0 / frame_size;
  const int n = frame_size / 2;
  std::vector<int> bins;
  for (int k = -10 * bpo; k <= 10 * bpo; ++k) {
    const double f = 440.0 * std::pow(2.0, static_cast<double>(k) / bpo);
    if (!(f > 30.0 && f < 17000.0)) continue;
    int bin = static_cast<int>(std::floor(f / df + 0.5));  // a tie goes up
    bin = std::min(bin, n - 1);
    if (bins.empty() || bins.back() != bin) bins.push_back(bin);
  }
  return bins;
}

TEST(LogFilterbankTest, BandsOfEachFrameSizeFollowTheirSpacing) {
  struct Case {
    int frame_size, bands_per_octave, bands;
  };
  for (const Case c : {Case{1024, 3, 21}, Case{2048, 6, 45}, Case{4096, 12, 91},
                       Case{512, 3, -1}, Case{8192, 3, -1}}) {
    SCOPED_TRACE(c.frame_size);
    EXPECT_EQ(LogFilterbankFrontEnd::BandsPerOctave(c.frame_size), c.bands_per_octave);
    const LogFilterbankFrontEnd front_end(c.frame_size);
    const std::vector<int> bins = ExpectedBins(c.frame_size, c.bands_per_octave);
    ASSERT_GE(bins.size(), 3u);
    ASSERT_EQ(front_end.NumBands(), static_cast<int>(bins.size()) - 2);
    if (c.bands > 0) {
      EXPECT_EQ(front_end.NumBands(), c.bands);
    }
    EXPECT_EQ(front_end.NumBins(), c.frame_size / 2);
    const MatrixFloat w = front_end.GetFilterbank();
    ASSERT_EQ(w.NumRows(), c.frame_size / 2 + 1);
    ASSERT_EQ(w.NumCols(), front_end.NumBands());
    for (int b = 0; b < front_end.NumBands(); ++b) {
      const int start = bins[b], centre = bins[b + 1], stop = bins[b + 2];
      double sum = 0.0;
      int peak = 0;
      for (int k = 0; k < w.NumRows(); ++k) {
        const float v = w.At(k, b);
        sum += v;
        if (v > w.At(peak, b)) peak = k;
        // Non-zero strictly between the outer bins only.
        EXPECT_EQ(v > 0.0f, k > start && k < stop) << "band " << b << " bin " << k;
      }
      EXPECT_EQ(peak, centre) << b;
      EXPECT_NEAR(sum, 1.0, 1e-5) << b;
    }
    for (int b = 0; b < front_end.NumBands(); ++b) {
      EXPECT_EQ(w.At(c.frame_size / 2, b), 0.0f);
    }
  }
  // Low bands of 2048 are a bin apart.
  const std::vector<int> low = ExpectedBins(2048, 6);
  EXPECT_EQ(std::vector<int>(low.begin(), low.begin() + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));

  // Without normalisation the peaks are 1.
  LogFilterbank raw(44100, 2048, 6, 30.0f, 17000.0f, 440.0f, false);
  raw.Build();
  EXPECT_EQ(raw.NumBands(), 45);
  EXPECT_EQ(raw.NumRows(), 1025);
  EXPECT_EQ(raw.Filters().At(low[1], 0), 1.0f);
}

TEST(LogFilterbankTest, FrameSizesWithoutABank) {
  const LogFilterbankFrontEnd none(0);
  EXPECT_EQ(none.NumBands(), -1);
  EXPECT_EQ(none.NumBins(), -1);
  EXPECT_EQ(none.GetFilterbank().NumRows(), 0);
  MatrixFloat out(3, 3);
  EXPECT_FALSE(none.Apply(MatrixFloat(4, 5), MatrixFloat(), out));
  EXPECT_EQ(out.NumRows(), 0);
  // Too few bins for three distinct ones: no band, never a read outside.
  struct Case {
    int frame_size, bands;
  };
  for (const Case c : {Case{2, 0}, Case{4, 0}, Case{8, 2}}) {
    const LogFilterbankFrontEnd tiny(c.frame_size);
    EXPECT_EQ(tiny.NumBands(), c.bands) << c.frame_size;
    MatrixFloat bands;
    EXPECT_TRUE(tiny.Apply(MatrixFloat(3, c.frame_size / 2 + 1), MatrixFloat(), bands));
    EXPECT_EQ(bands.NumCols(), c.bands);
  }
}

TEST(LogFilterbankTest, ApplyIsTheProductWithTheBankOrTheCallersMatrix) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(0.0f, 2.0f);
  const int frames = 7;
  MatrixFloat spectrogram(frames, 1025);
  for (int f = 0; f < frames; ++f) {
    for (int k = 0; k < 1025; ++k) spectrogram.At(f, k) = d(rng);
  }
  const LogFilterbankFrontEnd front_end(2048);
  const MatrixFloat w = front_end.GetFilterbank();
  MatrixFloat out;
  ASSERT_TRUE(front_end.Apply(spectrogram, MatrixFloat(), out));
  ASSERT_EQ(out.NumRows(), frames);
  ASSERT_EQ(out.NumCols(), 45);
  for (int f = 0; f < frames; ++f) {
    for (int b = 0; b < 45; ++b) {
      double sum = 0.0;
      for (int k = 0; k < 1025; ++k) sum += static_cast<double>(spectrogram.At(f, k)) * w.At(k, b);
      EXPECT_NEAR(out.At(f, b), sum, 1e-5 * std::max(1.0, std::fabs(sum)));
    }
  }
  // The Nyquist bin never contributes.
  MatrixFloat loud_nyquist = spectrogram.Clone();
  for (int f = 0; f < frames; ++f) loud_nyquist.At(f, 1024) = 1e9f;
  MatrixFloat same;
  ASSERT_TRUE(front_end.Apply(loud_nyquist, MatrixFloat(), same));
  for (int f = 0; f < frames; ++f) {
    for (int b = 0; b < 45; ++b) EXPECT_EQ(same.At(f, b), out.At(f, b));
  }
  // A caller's matrix through a front end without a bank.
  MatrixFloat two(1025, 2);
  for (int k = 0; k < 1025; ++k) {
    two.At(k, 0) = 1.0f;
    two.At(k, 1) = k == 3 ? 2.0f : 0.0f;
  }
  MatrixFloat sums;
  ASSERT_TRUE(LogFilterbankFrontEnd(0).Apply(spectrogram, two, sums));
  ASSERT_EQ(sums.NumCols(), 2);
  for (int f = 0; f < frames; ++f) {
    double total = 0.0;
    for (int k = 0; k < 1025; ++k) total += spectrogram.At(f, k);
    EXPECT_NEAR(sums.At(f, 0), total, 1e-3);
    EXPECT_EQ(sums.At(f, 1), 2.0f * spectrogram.At(f, 3));
  }
  // Spectra of another width are refused, the output emptied.
  EXPECT_FALSE(front_end.Apply(MatrixFloat(frames, 513), MatrixFloat(), out));
  EXPECT_EQ(out.NumRows(), 0);
  // A repeated call into an output of the right shape allocates nothing.
  MatrixFloat row(1, 1025), band_row;
  ASSERT_TRUE(front_end.Apply(row, MatrixFloat(), band_row));
  kivo_test::AllocationCounter counter;
  for (int i = 0; i < 10; ++i) front_end.Apply(row, MatrixFloat(), band_row);
  EXPECT_EQ(counter.stop(), 0u);
}

}  // namespace
}  // namespace kivo
