#include "audio_effect/src/audio_algorithm/audio_ns/high_band_gain_estimator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace {

TEST(ExpIntegralE1, MatchesReferenceValues) {
  struct Case {
    double x;
    double e1;
  };
  // Reference values to 15 digits.
  const Case cases[] = {{9.9009900990099e-5, 8.64317404537812}, {0.5, 0.559773594776161},
                        {1.0, 0.21938393439552},                {4.0, 0.00377935240984891},
                        {4.5, 0.00207340075471461},             {10.0, 4.15696892968532e-6},
                        {30.0, 3.02155201068881e-15}};
  for (const Case& c : cases) EXPECT_NEAR(expIntegralE1(c.x) / c.e1, 1.0, 1e-12) << "x = " << c.x;
  EXPECT_EQ(expIntegralE1(-5.0), 0.0);
}

// The float form against the double one from 1e-5 to 20, where the gains use
// it, on a log grid that crosses the switch between its two approximations.
TEST(ExpIntegralE1, FloatFormKeepsFloatPrecision) {
  for (double lx = -5.0; lx <= std::log10(20.0); lx += 0.01) {
    const float x = static_cast<float>(std::pow(10.0, lx));
    EXPECT_NEAR(expIntegralE1f(x) / expIntegralE1(x), 1.0, 2e-6) << "x = " << x;
  }
  EXPECT_EQ(expIntegralE1f(-5.0f), 0.0f);
  EXPECT_TRUE(std::isinf(expIntegralE1f(0.0f)));
}

TEST(HighBandGainEstimator, CreationModesSetFloorAndHistory) {
  struct Case {
    int mode;
    float floor;
    int history;
  };
  for (const Case& c : {Case{0, 0.01f, 20}, Case{1, 0.35f, 20}, Case{2, 0.35f, 20},
                        Case{3, 0.01f, 15}, Case{-1, 0.01f, 15}}) {
    HighBandGainEstimator e(c.mode);
    EXPECT_FLOAT_EQ(e.gainFloor(), c.floor) << "mode " << c.mode;
    EXPECT_EQ(e.historyLength(), c.history) << "mode " << c.mode;
  }
}

TEST(HighBandGainEstimator, SilenceGivesTheLowSnrGainAndBinZeroIsCut) {
  // With no power every band sits at the SNR floors (gamma = xi = 0.01),
  // where the log-spectral term lifts the gain to 0.2306.
  HighBandGainEstimator e(0);
  std::array<float, 256> packed{};
  std::array<float, 129> gains;
  for (int frame = 0; frame < 3; ++frame) e.computeGains(packed, gains);
  for (float g : e.bandGain()) EXPECT_NEAR(g, 0.2306f, 1e-4f);
  EXPECT_EQ(gains[0], 0.0f);
  for (int k = 1; k < 129; ++k) EXPECT_NEAR(gains[k], 0.2306f, 1e-4f) << "bin " << k;
}

// Packed spectrum of complex Gaussian noise plus an optional tone in one bin.
std::array<float, 256> NoiseSpectrum(std::mt19937& rng, int toneBin, float toneAmplitude) {
  std::normal_distribution<float> dist(0.0f, 100.0f);
  std::array<float, 256> a;
  for (float& v : a) v = dist(rng);
  if (toneBin > 0) a[2 * toneBin - 1] += toneAmplitude;
  return a;
}

TEST(HighBandGainEstimator, KeepsAToneAndCutsTheSteadyNoiseAroundIt) {
  HighBandGainEstimator e(0);
  std::mt19937 rng(5);
  std::array<float, 129> gains;
  for (int frame = 0; frame < 60; ++frame) e.computeGains(NoiseSpectrum(rng, 0, 0), gains);
  double noiseGain = 0;
  for (int k = 1; k < 129; ++k) noiseGain += gains[k];
  EXPECT_LT(noiseGain / 128, 0.3) << "steady noise is attenuated";

  // A tone 30 dB above the noise appears and stays: its noise estimate freezes,
  // so its gain stays high frame after frame.
  const int toneBin = 70;
  const std::array<float, 48> noiseBefore = e.noise();
  for (int frame = 0; frame < 40; ++frame) {
    e.computeGains(NoiseSpectrum(rng, toneBin, 100.0f * 31.6f * 12.0f), gains);
    EXPECT_GT(gains[toneBin], 0.8f) << "frame " << frame;
  }
  const int band = e.bank().leftBand(toneBin);
  EXPECT_LT(e.noise()[band], 2.0f * noiseBefore[band]);
  EXPECT_LT(gains[20], 0.35f) << "bins far from the tone stay attenuated";
}

}  // namespace
