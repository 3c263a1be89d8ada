#include "kivo_engine/src/audio/aec/decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kivo_engine/src/audio/aec/cascaded_biquad_filter.h"
#include "kivo_engine/src/audio/tests/feature_test_audio.h"

namespace kivo {
namespace {

TEST(CascadedBiquadFilter, SectionsFromZeroPoleAndGain) {
  const CascadedBiquadFilter::Biquad plain({{0.5f, 0.5f}, {0.25f, -0.5f}, 2.f, false});
  EXPECT_FLOAT_EQ(plain.b0, 2.f);
  EXPECT_FLOAT_EQ(plain.b1, -2.f);
  EXPECT_FLOAT_EQ(plain.b2, 1.f);
  EXPECT_FLOAT_EQ(plain.a1, -0.5f);
  EXPECT_FLOAT_EQ(plain.a2, 0.3125f);
  const CascadedBiquadFilter::Biquad mirrored({{0.5f, 0.5f}, {0.25f, -0.5f}, 2.f, true});
  EXPECT_EQ(mirrored.b1, 0.f);
  EXPECT_FLOAT_EQ(mirrored.b2, -0.5f);
}

TEST(CascadedBiquadFilter, CascadeIsTheSectionsInTurnAndWithoutSectionsACopy) {
  const std::vector<CascadedBiquadFilter::BiquadParam> params = {
      {{1.f, 0.f}, {0.5f, 0.2f}, 0.8f, false}, {{-1.f, 0.f}, {0.3f, 0.4f}, 0.5f, false}};
  CascadedBiquadFilter cascade(params);
  std::vector<float> x(64);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.3f * static_cast<float>(i)) + (i == 3);
  // The difference equations written out, one section after the other, in
  // two calls to show the state carrying over.
  std::vector<float> expected = x;
  for (const auto& p : params) {
    const CascadedBiquadFilter::Biquad s(p);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& v : expected) {
      const double out = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
      x2 = x1, x1 = v, y2 = y1, y1 = out;
      v = static_cast<float>(out);
    }
  }
  std::vector<float> y(x.size());
  const kivocore::span<const float> in(x);
  cascade.Process(in.first(20), kivocore::span<float>(y).first(20));
  cascade.Process(in.subspan(20), kivocore::span<float>(y).subspan(20));
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], expected[i], 1e-5f) << i;

  CascadedBiquadFilter none({});
  std::vector<float> copy(x.size());
  none.Process(x, copy);
  EXPECT_EQ(copy, x);
}

// The power of a tone at `hz` in the 4 kHz output, from a DFT of 2000 samples
// after the filters settled, relative to the tone's input power.
double ToneGainDb(int rate, double hz) {
  Decimator decimator(static_cast<size_t>(rate / 100));
  std::vector<float> frame(static_cast<size_t>(rate / 100));
  std::vector<float> out(Decimator::kOutputSize);
  std::vector<double> second;
  size_t t = 0;
  for (int f = 0; f < 150; ++f) {
    for (float& v : frame) v = 10000.f * static_cast<float>(std::sin(2 * M_PI * hz * t++ / rate));
    decimator.Decimate(frame, out);
    if (f >= 100) second.insert(second.end(), out.begin(), out.end());
  }
  // Window the second to keep the leakage of the strongest bin small.
  for (size_t i = 0; i < second.size(); ++i) {
    second[i] *= 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / second.size());
  }
  const std::vector<double> power = kivo_test::DftPower(second);
  double peak = 0;
  for (double p : power) peak = std::max(peak, p);
  // A Hann-windowed tone of amplitude A over n points peaks at (A n / 4)^2.
  const double reference = std::pow(10000.0 * second.size() / 4.0, 2);
  return 10.0 * std::log10(peak / reference);
}

TEST(Decimator, ToneAboveTheNewNyquistIsAttenuatedByTheStopBandMargin) {
  // The anti-aliasing low-pass has a 40 dB stop band from 2 kHz; a tone in
  // the pass band loses at most the high-pass's few dB.
  EXPECT_GT(ToneGainDb(16000, 1500.0), -3.0);
  for (double hz : {2500.0, 3000.0, 5000.0, 7000.0}) {
    EXPECT_LT(ToneGainDb(16000, hz), -38.0) << hz << " Hz";
  }
}

TEST(Decimator, OtherRatesAreBroughtTo160SamplesFirst) {
  for (int rate : {44100, 48000}) {
    EXPECT_GT(ToneGainDb(rate, 1500.0), -3.0) << rate;
    EXPECT_LT(ToneGainDb(rate, 3000.0), -38.0) << rate;
  }
}

TEST(Decimator, NonFiniteSamplesEnterAsSilence) {
  Decimator decimator(160);
  std::vector<float> frame(160, 1000.f);
  frame[7] = std::numeric_limits<float>::quiet_NaN();
  frame[8] = std::numeric_limits<float>::infinity();
  std::vector<float> out(40);
  decimator.Decimate(frame, out);
  std::fill(frame.begin(), frame.end(), 1000.f);
  for (int f = 0; f < 3; ++f) {
    decimator.Decimate(frame, out);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(DecimatorDeathTest, AFrameOfAnotherLengthStopsTheProgram) {
  Decimator decimator(441);
  std::vector<float> frame(160);
  std::vector<float> out(40);
  EXPECT_DEATH(decimator.Decimate(frame, out), "local_.size\\(\\) == 160");
  std::vector<float> right(441);
  std::vector<float> short_out(39);
  EXPECT_DEATH(decimator.Decimate(right, short_out), "out.size\\(\\) == 40");
}

}  // namespace
}  // namespace kivo
