/*
 * Checks how spectrum bins are split over Bark bands and spread back. A parameterised test runs
 * four bank shapes through the same checks, first on each bin's pair of bands and weights, then on
 * the conversion both ways. Three plain tests pin the Nyquist bin, bins beyond it and known points
 * of the scale. Each test builds what it needs, so no state passes between them.
 */
#include "audio_effect/src/audio_algorithm/audio_ns/bark_filter_bank.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

struct BankCase {
  int bands;
  int rate;
  int bins;
  // Bin spacing in Hz. At 62.5, bin 128 falls exactly on the 8000 Hz Nyquist frequency of a 16 kHz
  // rate; at 16000 / 258, about 62.0, it stays just inside, near 7938 Hz.
  float width;
};

class BarkFilterBankShape : public ::testing::TestWithParam<BankCase> {};

TEST_P(BarkFilterBankShape, EveryBinSplitsBetweenTwoNeighbouringBands) {
  const BankCase c = GetParam();
  BarkFilterBank bank(c.bands, c.rate, c.bins, c.width);
  ASSERT_EQ(bank.bandCount(), c.bands);
  ASSERT_EQ(bank.binCount(), c.bins);
  // Starting at 0 also makes the first comparison reject a negative band index.
  int previous = 0;
  for (int i = 0; i < c.bins; ++i) {
    EXPECT_EQ(bank.rightBand(i), bank.leftBand(i) + 1) << "bin " << i;
    EXPECT_GE(bank.leftBand(i), previous) << "bands rise with frequency, bin " << i;
    EXPECT_LE(bank.rightBand(i), c.bands - 1);
    EXPECT_NEAR(bank.leftWeight(i) + bank.rightWeight(i), 1.0f, 1e-6f) << "bin " << i;
    EXPECT_GE(bank.rightWeight(i), 0.0f);
    previous = bank.leftBand(i);
  }
  // Band values conserve the total, and constant bands spread back flat.
  std::vector<float> bins(c.bins), bands(c.bands), back(c.bins);
  // The values cycle through 1 to 7, so a bin fed into the bands with too much or too little
  // weight shifts the total.
  for (int i = 0; i < c.bins; ++i) bins[i] = 1.0f + static_cast<float>(i % 7);
  bank.toBands(bins, bands);
  EXPECT_NEAR(std::accumulate(bands.begin(), bands.end(), 0.0f),
              std::accumulate(bins.begin(), bins.end(), 0.0f), 1e-3f);
  std::fill(bands.begin(), bands.end(), 0.25f);
  bank.toBins(bands, back);
  for (int i = 0; i < c.bins; ++i) EXPECT_NEAR(back[i], 0.25f, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(
    Banks, BarkFilterBankShape,
    ::testing::Values(BankCase{48, 16000, 129, 62.5f},           // high-band estimator
                      BankCase{24, 16000, 129, 16000.0f / 258},  // low band at 16 kHz
                      BankCase{24, 48000, 129, 48000.0f / 258},  // low band of a 48 kHz signal
                      BankCase{24, 8000, 65, 8000.0f / 130}),    // 8 kHz: a 65-bin transform
    [](const ::testing::TestParamInfo<BankCase>& info) {
      return std::to_string(info.param.bands) + "Bands" + std::to_string(info.param.rate) + "Hz" +
             std::to_string(info.param.bins) + "Bins";
    });

TEST(BarkFilterBank, NyquistBinLandsFullyInTheTopBand) {
  BarkFilterBank bank(48, 16000, 129, 62.5f);
  EXPECT_EQ(bank.leftBand(128), 46);
  EXPECT_EQ(bank.rightBand(128), 47);
  EXPECT_FLOAT_EQ(bank.rightWeight(128), 1.0f);
  EXPECT_EQ(bank.leftBand(0), 0);
  EXPECT_FLOAT_EQ(bank.leftWeight(0), 1.0f);
}

TEST(BarkFilterBank, BinsPastNyquistFeedNoBand) {
  // 100 bins of 62.5 Hz at 8000 Hz: bins above 4000 Hz lie beyond the scale.
  BarkFilterBank bank(24, 8000, 100, 62.5f);
  // Bin 64 sits exactly at 4000 Hz and bin 65 at 4062.5 Hz, so the loop starts at the first bin
  // past the scale. Only such bins carry power here, hence anything found in a band must have
  // leaked from them.
  std::vector<float> bins(100, 0.0f), bands(24);
  for (int i = 65; i < 100; ++i) {
    EXPECT_EQ(bank.leftWeight(i), 0.0f) << i;
    EXPECT_EQ(bank.rightWeight(i), 0.0f) << i;
    bins[i] = 1000.0f;
  }
  bank.toBands(bins, bands);
  for (float b : bands) EXPECT_EQ(b, 0.0f);
}

TEST(BarkFilterBank, BarkScaleAtKnownFrequencies) {
  EXPECT_FLOAT_EQ(BarkFilterBank::bark(0.0f), 0.0f);
  // 13.1 atan(0.74) + 2.24 atan(0.0185) + 0.1
  EXPECT_NEAR(BarkFilterBank::bark(1000.0f), 8.4871f, 1e-3f);
  EXPECT_NEAR(BarkFilterBank::bark(8000.0f), 21.1329f, 1e-3f);
}

}  // namespace
