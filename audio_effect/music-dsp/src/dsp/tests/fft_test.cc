/*
 * Compares the transforms with results known on their own: a direct DFT for spectra, the original
 * input for forward-then-inverse runs, and hand-worked values for impulses and constants. A real
 * signal of n points gives n / 2 + 1 bins, forward is unscaled and the inverse brings back the
 * input's own level. signalAt feeds most of the tests with repeatable data. The last tests build
 * on the same layer: the switch to a fallback transform, circular convolution, and the window
 * shapes.
 */
#include "music_dsp/dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "music_dsp/dsp/fft_convolver.h"
#include "music_dsp/dsp/window_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

using cd = std::complex<double>;

// Direct sum in O(n^2), with the forward sign (negative angle) and no scaling. The n twiddles are
// computed once, and the index m is advanced by k modulo n rather than multiplied out: for n = 8
// and k = 3 it runs 0, 3, 6, 1, 4 and so on.
std::vector<cd> naiveDft(const std::vector<cd>& x) {
  const std::size_t n = x.size();
  std::vector<cd> y(n), twiddle(n);
  for (std::size_t m = 0; m < n; ++m) {
    const double angle = -2.0 * M_PI * static_cast<double>(m) / static_cast<double>(n);
    twiddle[m] = cd(std::cos(angle), std::sin(angle));
  }
  for (std::size_t k = 0; k < n; ++k) {
    cd sum = 0.0;
    // The index product modulo n keeps every angle exact.
    for (std::size_t j = 0, m = 0; j < n; ++j, m = (m + k) % n) sum += x[j] * twiddle[m];
    y[k] = sum;
  }
  return y;
}

// Repeatable and without a simple period, so a swapped or shifted index shows up. Since 2.1 * i is
// already a double, the square cannot overflow an int. Callers add an offset to i to get a second,
// different signal.
double signalAt(int i) { return std::sin(0.7 * i) + 0.3 * std::cos(2.1 * i * i) - 0.1 * (i % 3); }

TEST(FFT, RealForwardBinLayout) {
  FFT<double> fft;
  fft.init(8);
  std::vector<double> impulse(8, 0.0), ones(8, 1.0);
  impulse[0] = 1.0;
  // The filler value makes a bin that is left unwritten fail the comparison with 1.
  std::vector<cd> bins(5, cd(-7.0, -7.0));
  // The return value is the index of the last bin, n / 2 = 4, not the number of bins, which is 5.
  EXPECT_EQ(fft.forwardReal(impulse.data(), bins.data()), 4);
  for (const auto& b : bins) EXPECT_NEAR(std::abs(b - cd(1.0, 0.0)), 0.0, 1e-15);
  fft.forwardReal(ones.data(), bins.data());
  EXPECT_NEAR(std::abs(bins[0] - cd(8.0, 0.0)), 0.0, 1e-14);
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(std::abs(bins[k]), 0.0, 1e-14);

  // The same object is initialised again with an odd length. Now 5 / 2 = 2 is the last index, and
  // that bin is no Nyquist bin, so its imaginary part is real information: for this ramp it is 2.5
  // / tan(72 degrees), about 0.81.
  fft.init(5);
  std::vector<double> ramp = {1.0, 2.0, 3.0, 4.0, 5.0};
  std::vector<cd> three(4, cd(99.0, 99.0));
  EXPECT_EQ(fft.forwardReal(ramp.data(), three.data()), 2);
  EXPECT_EQ(three[3], cd(99.0, 99.0));  // only three bins written
  EXPECT_GT(std::fabs(three[2].imag()), 0.1);
}

TEST(FFT, InverseIgnoresImaginaryPartsThatMustBeZero) {
  for (int n : {8, 9}) {
    FFT<double> fft;
    fft.init(n);
    std::vector<double> x(n), back(n);
    for (int i = 0; i < n; ++i) x[i] = signalAt(i);
    std::vector<cd> bins(n / 2 + 1);
    fft.forwardReal(x.data(), bins.data());
    bins[0].imag(5.0);
    // Only an even length has a Nyquist bin whose imaginary part must be zero. For n = 9 the last
    // bin, index 4, carries a true imaginary part, and overwriting it would change the signal.
    if (n % 2 == 0) bins[n / 2].imag(-3.0);
    fft.inverseReal(bins.data(), back.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i], 1e-14) << n;
  }
}

// Against a double-precision DFT, within 1e-11 of the largest bin, for every
// length up to 64, a few composite lengths and a prime.
TEST(FFT, MatchesNaiveDftForManyLengths) {
  std::vector<int> lengths;
  for (int n = 1; n <= 64; ++n) lengths.push_back(n);
  for (int n : {1000, 1024, 4099}) lengths.push_back(n);
  for (int n : lengths) {
    std::vector<cd> x(n);
    std::vector<double> real(n);
    for (int i = 0; i < n; ++i) {
      real[i] = signalAt(i);
      x[i] = cd(real[i], signalAt(i + 17));
    }
    const auto expected = naiveDft(x);
    // The spectrum of the real part, by symmetry: (X[k] + conj(X[n - k])) / 2.
    std::vector<cd> expectedReal(n);
    // The modulo pairs bin 0 with itself, where n - k would otherwise be n, one past the end.
    for (int k = 0; k < n; ++k)
      expectedReal[k] = 0.5 * (expected[k] + std::conj(expected[(n - k) % n]));
    // The error is judged against the largest bin because single bins can be close to zero, where
    // a relative error per bin would mean nothing.
    double largest = 0.0, largestReal = 0.0;
    for (int k = 0; k < n; ++k) {
      largest = std::max(largest, std::abs(expected[k]));
      largestReal = std::max(largestReal, std::abs(expectedReal[k]));
    }
    FFT<double> fft;
    fft.init(n);
    std::vector<cd> y(n), bins(n / 2 + 1);
    fft.forwardComplex(x.data(), y.data());
    fft.forwardReal(real.data(), bins.data());
    double worst = 0.0, worstReal = 0.0;
    for (int k = 0; k < n; ++k) worst = std::max(worst, std::abs(y[k] - expected[k]));
    // The real transform writes only the lower half of the spectrum, so the comparison stops at n
    // / 2.
    for (int k = 0; k <= n / 2; ++k) {
      worstReal = std::max(worstReal, std::abs(bins[k] - expectedReal[k]));
    }
    EXPECT_LE(worst, 1e-11 * largest) << n;
    EXPECT_LE(worstReal, 1e-11 * largestReal) << n;
  }
}

// Runs real and complex round trips at one precision. The spectrum buffer serves both: the real
// transform needs n / 2 + 1 bins, which fits in n even for n = 1.
template <typename T>
void checkRoundTrip(double tolerance) {
  for (int n : {1, 7, 64, 1000}) {
    FFT<T> fft;
    fft.init(n);
    std::vector<T> x(n), back(n);
    std::vector<std::complex<T>> z(n), spectrum(n), zBack(n);
    for (int i = 0; i < n; ++i) {
      x[i] = static_cast<T>(signalAt(i));
      z[i] = {static_cast<T>(signalAt(i + 3)), static_cast<T>(signalAt(i + 5))};
    }
    // Counting starts after init and after every buffer exists, so that only the four transforms
    // are held to zero allocations.
    kivo_test::AllocationCounter counter;
    fft.forwardReal(x.data(), spectrum.data());
    fft.inverseReal(spectrum.data(), back.data());
    fft.forwardComplex(z.data(), spectrum.data());
    fft.inverseComplex(spectrum.data(), zBack.data());
    EXPECT_EQ(counter.stop(), 0u);
    for (int i = 0; i < n; ++i) {
      ASSERT_NEAR(back[i], x[i], tolerance) << n;
      ASSERT_NEAR(std::abs(zBack[i] - z[i]), 0.0, tolerance) << n;
    }
  }
}

TEST(FFT, ForwardThenInverseRestoresFloatAndDouble) {
  checkRoundTrip<float>(2e-6);
  checkRoundTrip<double>(1e-13);
}

// A primary that refuses every length hands the work to the fallback.
class RefusingFFT : public FFTInterface<float, 0> {
 public:
  // Refusal is signalled by throwing from init, and the layer has to catch it there.
  void init(int) override { throw std::runtime_error("no"); }
  // The -1 would fail the test's check for 2 if the layer still called this transform after its
  // refusal.
  int forwardReal(const float*, std::complex<float>*) override { return -1; }
  void forwardComplex(const std::complex<float>*, std::complex<float>*) override {}
  void inverseReal(const std::complex<float>*, float*) override {}
  void inverseComplex(const std::complex<float>*, std::complex<float>*) override {}
};

TEST(FFT, FallsBackWhenThePrimaryRefuses) {
  FFT<float> fft(std::make_unique<RefusingFFT>());
  fft.init(4);
  EXPECT_TRUE(fft.usesFallback());
  const float x[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  std::complex<float> bins[3];
  EXPECT_EQ(fft.forwardReal(x, bins), 2);
  EXPECT_FLOAT_EQ(bins[2].real(), 1.0f);
  FFT<float> plain;
  plain.init(4);
  EXPECT_FALSE(plain.usesFallback());
  // A length of 0 is not passed off to the fallback: the exception reaches the caller.
  EXPECT_THROW(plain.init(0), std::invalid_argument);
}

TEST(FFTConvolver, ImpulsesReturnAndRotateTheSignal) {
  const int n = 16;
  std::vector<float> x(n), out(n);
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(signalAt(i));
  for (int shift : {0, 1}) {
    std::vector<float> impulse(n, 0.0f);
    impulse[shift] = 1.0f;
    FFTConvolver<float> convolver;
    convolver.init(n);
    kivo_test::AllocationCounter counter;
    convolver.convolveReal(x.data(), impulse.data(), out.data());
    EXPECT_EQ(counter.stop(), 0u);
    // Convolution is circular, so an impulse at index 1 rotates the signal: out[0] is x[15].
    // Adding n keeps the left side of the modulo from going negative.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(out[i], x[(i - shift + n) % n], 1e-5f) << shift;

    FFTConvolver<double> complexConvolver;
    complexConvolver.init(n);
    std::vector<cd> z(n), zImpulse(n, 0.0), zOut(n);
    for (int i = 0; i < n; ++i) z[i] = cd(signalAt(i), signalAt(i + 9));
    zImpulse[shift] = 1.0;
    complexConvolver.convolveComplex(z.data(), zImpulse.data(), zOut.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(std::abs(zOut[i] - z[(i - shift + n) % n]), 0.0, 1e-12);
  }
}

TEST(WindowFunctions, PeriodicShapes) {
  struct Case {
    std::vector<float> window, expected;
  };
  const Case cases[] = {{rectangularWindow(4), {1.0f, 1.0f, 1.0f, 1.0f}},
                        {hannWindow(4), {0.0f, 0.5f, 1.0f, 0.5f}},
                        {hammingWindow(4), {0.08f, 0.54f, 1.0f, 0.54f}},
                        {blackmanWindow(4), {0.0f, 0.34f, 1.0f, 0.34f}}};
  for (const auto& c : cases) {
    ASSERT_EQ(c.window.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.window[i], c.expected[i], 1e-6f) << i;
  }
  EXPECT_TRUE(hannWindow(0).empty());
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
