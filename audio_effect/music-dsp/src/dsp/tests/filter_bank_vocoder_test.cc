// The filter-bank vocoder: the settings it accepts, its band layout and
// filter shapes, and that a silent or broken modulator leaves nothing
// behind. Its output against the design is measured in the processor's
// test.
#include "music_dsp/dsp/filter_bank_vocoder.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  // Reaction times, formant shifts and views.
  for (float good : {0.002f, 0.02f, 2.0f}) EXPECT_TRUE(vocoder.setReactionTime(good)) << good;
  for (float bad : {0.0f, -1.0f, 0.0019f, 2.01f, NAN}) {
    EXPECT_FALSE(vocoder.setReactionTime(bad)) << bad;
  }
  EXPECT_EQ(vocoder.getReactionTime(), 2.0f);
  for (float good : {0.25f, 4.0f, 1.0f}) EXPECT_TRUE(vocoder.setFormantShift(good)) << good;
  for (float bad : {0.0f, 0.24f, 4.01f, NAN}) EXPECT_FALSE(vocoder.setFormantShift(bad)) << bad;
  EXPECT_EQ(vocoder.getFormantShift(), 1.0f);
  EXPECT_FALSE(vocoder.process(carrier, modulator, out, 65));
  EXPECT_FALSE(vocoder.process(carrier, modulator, out, -1));
}

// |H| of a section at hz.
double response(const FilterBankVocoder::Section& s, double hz, double fs) {
  const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / fs);
  const auto c = [](float v) { return static_cast<double>(v); };
  return std::abs((c(s.b[0]) + c(s.b[1]) * z + c(s.b[2]) * z * z) /
                  (1.0 + c(s.a[1]) * z + c(s.a[2]) * z * z));
}

// Centres from 80 Hz in steps of (min(rate, 12 kHz) / 80)^(1 / bands); each
// section peaks at 0 dB on its centre and is 3 dB down at the edges of its
// width, (centre x step - previous centre) / centre octaves; the formant
// shift moves the synthesis centres only.
TEST(FilterBankVocoder, BandsFollowTheDesign) {
  struct Case {
    int bands;
    unsigned rate;
  };
  for (const Case c : {Case{48, 48000}, Case{16, 8000}, Case{96, 192000}}) {
    SCOPED_TRACE(c.rate);
    FilterBankVocoder vocoder;
    ASSERT_TRUE(vocoder.initialize(c.bands, 3, c.rate, 2));
    const double fs = c.rate;
    const double step = std::pow(std::min(fs, 12000.0) / 80.0, 1.0 / c.bands);
    double prior = 0.0;
    for (int b = 0; b < c.bands; ++b) {
      const double fc = 80.0 * std::pow(step, b);
      EXPECT_NEAR(vocoder.getBandCentreHz(b), fc, 1e-4 * fc) << b;
      const double octaves = (fc * step - prior) / fc;
      prior = fc;
      if (fc > 0.4 * fs) continue;  // the top bands of a low rate fold over
      const auto& s = vocoder.getBandSection(b);
      EXPECT_NEAR(response(s, fc, fs), 1.0, 0.003) << b;
      // The pre-warped width puts the -3 dB edges at fc x 2^(+-octaves / 2),
      // within 0.3 dB (single-precision coefficients) while the band is well
      // below the Nyquist frequency.
      const double upper = fc * std::pow(2.0, octaves / 2.0);
      if (upper < 0.25 * fs) {
        EXPECT_NEAR(response(s, upper, fs), std::sqrt(0.5), 0.03) << b;
        EXPECT_NEAR(response(s, fc * std::pow(2.0, -octaves / 2.0), fs), std::sqrt(0.5), 0.03) << b;
      }
    }
  }
  FilterBankVocoder vocoder;
  ASSERT_TRUE(vocoder.initialize(48, 3, 48000, 2));
  ASSERT_TRUE(vocoder.setFormantShift(2.0f));
  for (int b : {0, 10, 30}) {
    const double fc = vocoder.getBandCentreHz(b);
    EXPECT_NEAR(response(vocoder.getSynthesisSection(b), 2.0 * fc, 48000.0), 1.0, 1e-3) << b;
    EXPECT_NEAR(response(vocoder.getBandSection(b), fc, 48000.0), 1.0, 1e-3) << b;
  }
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

// After the modulator falls silent the bank comes to rest at exact zeros
// (no state left circling among subnormal values), so a running carrier
// gives exact silence.
TEST(FilterBankVocoder, ComesToRestAtExactZeros) {
  const int n = 4800;
  FilterBankVocoder vocoder;
  ASSERT_TRUE(vocoder.initialize(48, 3, 48000, 2));
  ASSERT_TRUE(vocoder.setReactionTime(0.01f));
  const auto carrier = sawtooth(n, 2, 110.0, 48000.0);
  std::vector<float> modulator(n), out(2 * n);
  for (int i = 0; i < n; ++i) modulator[i] = 0.5f * static_cast<float>(std::sin(0.05 * i));
  ASSERT_TRUE(vocoder.process(carrier, modulator, out, n));
  std::fill(modulator.begin(), modulator.end(), 0.0f);
  for (int b = 0; b < 40; ++b) ASSERT_TRUE(vocoder.process(carrier, modulator, out, n));
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0.0f);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
