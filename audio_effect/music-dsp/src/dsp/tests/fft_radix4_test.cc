#include "music_dsp/dsp/fft_radix4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "music_dsp/dsp/fft.h"
#include "music_dsp/dsp/fft_pocket_fft.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

using cf = std::complex<float>;
using Kernel = FFTRadix4::Kernel;

// The kernels this processor runs, each tested on its own.
std::vector<Kernel> supportedKernels() {
  std::vector<Kernel> kernels;
  for (Kernel k : {Kernel::Scalar, Kernel::Sse2, Kernel::AvxFma}) {
    if (FFTRadix4::supports(k)) kernels.push_back(k);
  }
  return kernels;
}

const char* nameOf(Kernel k) {
  return k == Kernel::Scalar ? "scalar" : k == Kernel::Sse2 ? "sse2" : "avx-fma";
}

// The root-mean-square difference over the root mean square of the
// reference: float rounding of a transform of n points keeps it near
// 1e-7 (a few float roundings), where a wrong twiddle or index makes it of order 1.
template <typename C>
double relativeError(const std::vector<C>& got, const std::vector<C>& want) {
  double error = 0.0, power = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    error += std::norm(std::complex<double>(got[i]) - std::complex<double>(want[i]));
    power += std::norm(std::complex<double>(want[i]));
  }
  return std::sqrt(error / power);
}

// Every kernel against the double-precision transform (the layer's path
// before this one) on noise plus a tone, in all four directions, for every
// power of two the callers use and the smallest ones.
TEST(FFTRadix4, EveryKernelMatchesTheDoublePrecisionTransform) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (Kernel kernel : supportedKernels()) {
    for (int n = 2; n <= 16384; n *= 2) {
      std::vector<float> x(n);
      std::vector<cf> z(n);
      for (int i = 0; i < n; ++i) {
        x[i] = noise(rng) + 2.0f * std::sin(0.3f * i);
        z[i] = {noise(rng), noise(rng)};
      }
      FFTPocketFFT<float> reference;
      reference.init(n);
      FFTRadix4 fft(kernel);
      fft.init(n);
      ASSERT_EQ(fft.getKernel(), kernel);

      std::vector<cf> bins(n / 2 + 1), wantBins(n / 2 + 1), spectrum(n), wantSpectrum(n);
      std::vector<float> back(n), wantBack(n);
      std::vector<cf> zBack(n), wantZBack(n);
      reference.forwardReal(x.data(), wantBins.data());
      reference.forwardComplex(z.data(), wantSpectrum.data());
      reference.inverseReal(wantBins.data(), wantBack.data());
      reference.inverseComplex(wantSpectrum.data(), wantZBack.data());
      kivo_test::AllocationCounter counter;
      EXPECT_EQ(fft.forwardReal(x.data(), bins.data()), n / 2);
      fft.forwardComplex(z.data(), spectrum.data());
      // The inverses from the reference's spectra, so each direction is
      // measured on its own.
      fft.inverseReal(wantBins.data(), back.data());
      fft.inverseComplex(wantSpectrum.data(), zBack.data());
      EXPECT_EQ(counter.stop(), 0u);

      const double tolerance = 1.5e-7 + 2e-8 * std::log2(n);
      EXPECT_LE(relativeError(bins, wantBins), tolerance) << nameOf(kernel) << " n=" << n;
      EXPECT_LE(relativeError(spectrum, wantSpectrum), tolerance) << nameOf(kernel) << " n=" << n;
      EXPECT_LE(relativeError(back, wantBack), tolerance) << nameOf(kernel) << " n=" << n;
      EXPECT_LE(relativeError(zBack, wantZBack), tolerance) << nameOf(kernel) << " n=" << n;
      EXPECT_EQ(bins[0].imag(), 0.0f);
      EXPECT_EQ(bins[n / 2].imag(), 0.0f);
    }
  }
}

TEST(FFTRadix4, InverseRealIgnoresTheImaginaryPartsOfTheEdgeBins) {
  for (Kernel kernel : supportedKernels()) {
    FFTRadix4 fft(kernel);
    fft.init(64);
    std::vector<float> x(64), back(64);
    for (int i = 0; i < 64; ++i) x[i] = std::cos(0.9f * i) - 0.2f * (i % 5);
    std::vector<cf> bins(33);
    fft.forwardReal(x.data(), bins.data());
    bins[0].imag(4.0f);
    bins[32].imag(-9.0f);
    fft.inverseReal(bins.data(), back.data());
    for (int i = 0; i < 64; ++i) ASSERT_NEAR(back[i], x[i], 2e-6f) << nameOf(kernel) << " " << i;
  }
}

TEST(FFTRadix4, RefusesWhatItCannotTransformAndFFTFallsBack) {
  FFTRadix4 fft;
  for (int n : {-4, 0, 1, 3, 1000, 1764}) EXPECT_THROW(fft.init(n), std::invalid_argument) << n;

  // The layer's float FFT: radix-4 for powers of two, double precision for
  // the rest, both right.
  for (int n : {128, 126, 1764, 2048}) {
    FFT<float> layer;
    layer.init(n);
    EXPECT_EQ(layer.usesFallback(), (n & (n - 1)) != 0) << n;
    std::vector<float> impulse(n, 0.0f);
    impulse[3] = 1.0f;
    std::vector<cf> bins(n / 2 + 1);
    layer.forwardReal(impulse.data(), bins.data());
    for (int k = 0; k <= n / 2; ++k) {
      const double angle = -2.0 * M_PI * 3.0 * k / n;
      ASSERT_NEAR(std::abs(bins[k] - cf(std::cos(angle), std::sin(angle))), 0.0, 1e-6) << n;
    }
  }
}

// A stray non-finite sample spoils its own transform only.
TEST(FFTRadix4, NonFiniteInputStaysInItsTransform) {
  FFTRadix4 fft;
  fft.init(256);
  std::vector<float> x(256, 0.0f), back(256);
  std::vector<cf> bins(129);
  x[7] = std::nanf("");
  fft.forwardReal(x.data(), bins.data());
  EXPECT_TRUE(std::isnan(bins[1].real()));
  x[7] = 1.0f;
  fft.forwardReal(x.data(), bins.data());
  fft.inverseReal(bins.data(), back.data());
  EXPECT_NEAR(back[7], 1.0f, 1e-6f);
  EXPECT_NEAR(back[8], 0.0f, 1e-6f);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
