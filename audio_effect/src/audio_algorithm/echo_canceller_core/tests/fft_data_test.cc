/*
 * Checks FftData on random spectra: Assign must copy each value but the two imaginary end parts,
 * and the plain and SSE2 power spectra must agree. Fixed seeds keep the drawn values the same from
 * run to run with one standard library.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace webrtcimported {
namespace {

// Fills the imaginary parts at bins 0 and 64 too. The Assign test needs nonzero values there, or
// it could not see them cleared.
FftData RandomSpectrum(std::mt19937* rng, float scale) {
  std::uniform_real_distribution<float> dist(-scale, scale);
  FftData X;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    X.re[k] = dist(*rng);
    X.im[k] = dist(*rng);
  }
  return X;
}

TEST(FftDataTest, AssignZeroesTheImaginaryPartsAtDcAndNyquist) {
  std::mt19937 rng(3);
  const FftData source = RandomSpectrum(&rng, 10.f);
  FftData X;
  X.Assign(source);
  EXPECT_EQ(X.im[0], 0.f);
  EXPECT_EQ(X.im[kFftLengthBy2], 0.f);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    EXPECT_EQ(X.re[k], source.re[k]);
    if (k != 0 && k != kFftLengthBy2) {
      EXPECT_EQ(X.im[k], source.im[k]);
    }
  }
}

// Both forms give re^2 + im^2 in every bin, bin 64 included, over a range of
// magnitudes up to full-scale spectra.
TEST(FftDataTest, PowerSpectrumFormsAgree) {
  std::mt19937 rng(5);
  for (float scale : {1e-3f, 1.f, 1e3f, 4e6f}) {
    const FftData X = RandomSpectrum(&rng, scale);
    std::array<float, kFftLengthBy2Plus1> plain, vector;
    X.Spectrum(kAec3OptimizationNone, plain);
    X.Spectrum(kAec3OptimizationSse2, vector);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      const double expected =
          static_cast<double>(X.re[k]) * X.re[k] + static_cast<double>(X.im[k]) * X.im[k];
      // The bound scales with the bin: power runs from about 1e-6 to 3.2e13 (2 * 4e6^2), so no
      // fixed tolerance fits.
      ASSERT_NEAR(plain[k], expected, 1e-6 * expected) << scale << " bin " << k;
      ASSERT_NEAR(vector[k], plain[k], 1e-6f * plain[k]) << scale << " bin " << k;
    }
  }
}

}  // namespace
}  // namespace webrtcimported
