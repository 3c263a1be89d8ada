// The filter-bank vocoder: the settings it accepts, its band layout, and
// that a silent or broken modulator leaves nothing behind.
#include "music_dsp/dsp/filter_bank_vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

std::vector<float> sawtooth(int frames, int channels, double hz, double fs) {
  std::vector<float> x(static_cast<std::size_t>(frames * channels));
  for (int i = 0; i < frames; ++i) {
    const double phase = std::fmod(hz * i / fs, 1.0);
    for (int c = 0; c < channels; ++c)
      x[static_cast<std::size_t>(i * channels + c)] = static_cast<float>(phase - 0.5);
  }
  return x;
}

TEST(FilterBankVocoder, AcceptsOnlyItsRanges) {
  struct Case {
    int bands, perBand;
    unsigned rate;
    int channels;
    bool accepted;
  };
  const Case cases[] = {
      {4, 1, 8000, 1, true},    {96, 8, 192000, 2, true}, {48, 3, 48000, 2, true},
      {3, 3, 48000, 2, false},  {97, 3, 48000, 2, false}, {48, 0, 48000, 2, false},
      {48, 9, 48000, 2, false}, {48, 3, 7999, 2, false},  {48, 3, 192001, 2, false},
      {48, 3, 48000, 0, false}, {48, 3, 48000, 3, false}};
  const auto carrier = sawtooth(64, 2, 110.0, 48000.0);
  const std::vector<float> modulator(64, 0.1f);
  std::vector<float> out(128, 0.0f);
  for (const Case& c : cases) {
    FilterBankVocoder vocoder;
    EXPECT_FALSE(vocoder.setReactionTime(0.01f));
    EXPECT_EQ(vocoder.initialize(c.bands, c.perBand, c.rate, c.channels), c.accepted) << c.bands;
    EXPECT_EQ(vocoder.isInitialized(), c.accepted);
    EXPECT_EQ(vocoder.process(carrier, modulator, out, 64 / (c.accepted ? c.channels : 2)),
              c.accepted);
  }
  // A refusal after an accepted call leaves the vocoder refusing too.
  FilterBankVocoder vocoder;
  ASSERT_TRUE(vocoder.initialize(48, 3, 48000, 2));
  EXPECT_FALSE(vocoder.initialize(48, 3, 4000, 2));
  EXPECT_FALSE(vocoder.process(carrier, modulator, out, 32));
  ASSERT_TRUE(vocoder.initialize(48, 3, 48000, 2));
  // Reaction times and views.
  EXPECT_TRUE(vocoder.setReactionTime(0.02f));
  for (float bad : {0.0f, -1.0f, NAN, 20.0f}) EXPECT_FALSE(vocoder.setReactionTime(bad));
  EXPECT_EQ(vocoder.getReactionTime(), 0.02f);
  EXPECT_FALSE(vocoder.process(carrier, modulator, out, 65));
  EXPECT_FALSE(vocoder.process(carrier, modulator, out, -1));
}

TEST(FilterBankVocoder, BandsAreLogSpacedWithUnitPeaks) {
  FilterBankVocoder vocoder;
  ASSERT_TRUE(vocoder.initialize(48, 3, 48000, 2));
  const double ratio = vocoder.getBandCentreHz(1) / vocoder.getBandCentreHz(0);
  for (int b = 0; b < 48; ++b) {
    const double fc = vocoder.getBandCentreHz(b);
    if (b > 0) {
      EXPECT_NEAR(fc / vocoder.getBandCentreHz(b - 1), ratio, 1e-4) << b;
    }
    const auto& s = vocoder.getBandSection(b);
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * fc / 48000.0);
    const auto c = [](float v) { return static_cast<double>(v); };
    const auto h = (c(s.b[0]) + c(s.b[1]) * z + c(s.b[2]) * z * z) /
                   (1.0 + c(s.a[1]) * z + c(s.a[2]) * z * z);
    EXPECT_NEAR(std::abs(h), 1.0, 1e-3) << b;
  }
  EXPECT_GT(vocoder.getBandCentreHz(0), 80.0f);
  EXPECT_LT(vocoder.getBandCentreHz(47), 12000.0f);
  // The bank stays below the Nyquist frequency of a low rate.
  ASSERT_TRUE(vocoder.initialize(16, 2, 8000, 1));
  EXPECT_LT(vocoder.getBandCentreHz(15), 3600.0f);
}

TEST(FilterBankVocoder, SilentOrBrokenModulator) {
  const int n = 9600;
  FilterBankVocoder vocoder;
  ASSERT_TRUE(vocoder.initialize(48, 3, 48000, 2));
  ASSERT_TRUE(vocoder.setReactionTime(0.01f));
  const auto carrier = sawtooth(n, 2, 110.0, 48000.0);
  std::vector<float> modulator(n, 0.0f);
  std::vector<float> out(2 * n, 1.0f);
  ASSERT_TRUE(vocoder.process(carrier, modulator, out, n));
  float peak = 0.0f;
  for (float y : out) peak = std::max(peak, std::fabs(y));
  EXPECT_LT(peak, 1e-6f);  // below -120 dB

  // A non-finite modulator sample is gone once the block has passed.
  for (int i = 0; i < n; ++i) modulator[i] = 0.3f * static_cast<float>(std::sin(0.05 * i));
  modulator[100] = NAN;
  ASSERT_TRUE(vocoder.process(carrier, modulator, out, n));
  modulator[100] = 0.0f;
  ASSERT_TRUE(vocoder.process(carrier, modulator, out, n));
  peak = 0.0f;
  for (float y : out) {
    ASSERT_TRUE(std::isfinite(y));
    peak = std::max(peak, std::fabs(y));
  }
  EXPECT_GT(peak, 1e-3f);
  vocoder.resetHistory();
  std::fill(modulator.begin(), modulator.end(), 0.0f);
  ASSERT_TRUE(vocoder.process(carrier, modulator, out, n));
  peak = 0.0f;
  for (float y : out) peak = std::max(peak, std::fabs(y));
  EXPECT_LT(peak, 1e-6f);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
