/*
 * Checks FFT and the ae_fft helpers against a directly summed DFT, hand-computed convolutions and
 * signals with known spectra. The fixture routes the log through Capture into g_lines, so tests
 * can compare the exact messages. Tests that read g_lines clear it again just before the calls
 * they are about.
 */
#include "audio_effect/src/dsplib/fft/fft.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdarg>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/dsplib/fft/ae_fft.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace {

std::vector<std::string> g_lines;
int Capture(int, const char*, ...);
int Capture(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Keeps the first argument after the format, not the format itself. The logger must pass the
  // finished line there as a C string; another type would make va_arg undefined.
  g_lines.emplace_back(va_arg(args, const char*));
  va_end(args);
  return 0;
}

class FftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    redirect_printf_to_oslog(Capture);
    g_lines.clear();
  }
  void TearDown() override {
    // Puts the default sink back, so that later tests in the same binary do not go on filling
    // g_lines.
    unregister_redirect_printf_to_oslog(Capture);
    redirect_printf_to_oslog(default_printf_sink);
  }
};

// Sums the definition in double precision, starting from the zeros the vector is built with. The
// cost grows with n squared, which is fine for the lengths up to 256 used here.
std::vector<std::complex<double>> NaiveDft(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    for (size_t t = 0; t < n; ++t) {
      out[k] += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * M_PI * k * t / n);
    }
  }
  return out;
}

TEST_F(FftTest, ForwardMatchesNaiveDftAndInverseScalesByN) {
  // 12 is even but no power of two: it draws a log line and must still transform correctly.
  for (int n : {8, 12, 256}) {
    // Seeding with the length gives the same signal on each run.
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> dist(-1, 1);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    FFT fft(n);
    std::vector<FFT::Complex> spectrum(n / 2 + 1);
    fft.forward(x.data(), spectrum.data());
    const auto expected = NaiveDft(x);
    for (int k = 0; k <= n / 2; ++k) {
      EXPECT_NEAR(spectrum[k].re, expected[k].real(), 1e-4) << n << " bin " << k;
      EXPECT_NEAR(spectrum[k].im, expected[k].imag(), 1e-4) << n << " bin " << k;
    }
    std::vector<float> back(n);
    fft.inverse(spectrum.data(), back.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], n * x[i], 1e-3) << n;

    // The double forms give the single-precision results.
    std::vector<double> xd(x.begin(), x.end());
    std::vector<FFT::DComplex> sd(n / 2 + 1);
    fft.forward(xd.data(), sd.data());
    EXPECT_FLOAT_EQ(static_cast<float>(sd[1].re), spectrum[1].re);
    std::vector<double> backd(n);
    fft.inverse(sd.data(), backd.data());
    EXPECT_NEAR(backd[n - 1], n * x[n - 1], 1e-3);
  }
}

TEST_F(FftTest, SizeValidationMessages) {
  struct Case {
    int size;
    int length;
    std::vector<std::string> lines;
  };
  const std::string invalid = "[ostrel]win_2.2.1[FFT]: input fft size is invalid(";
  const std::string not_pow2 = "[ostrel]win_2.2.1fft size if not power of 2!";
  // Size 0 draws one line and -8 draws two: both are replaced by 32768, but the power-of-two check
  // sees the size as passed and objects to -8 alone.
  for (const Case& c : {Case{0, 32768, {invalid + "0), use 32768 as default\n"}},
                        Case{-8, 32768, {invalid + "-8), use 32768 as default\n", not_pow2}},
                        Case{12, 12, {not_pow2}}, Case{64, 64, {}}}) {
    g_lines.clear();
    FFT fft(c.size);
    EXPECT_EQ(fft.size(), c.length) << c.size;
    EXPECT_EQ(g_lines, c.lines) << c.size;
  }
}

TEST_F(FftTest, OddLengthRefusesRealTransformsButKeepsComplex) {
  FFT fft(7);
  std::vector<float> x(7, 1.0f), out(7, -5.0f);
  // The fill values, -5 here and 9 below, show later that a refused transform left its output
  // alone.
  std::vector<FFT::Complex> spectrum(4, {9, 9});
  // Drops the power-of-two line that constructing length 7 has logged.
  g_lines.clear();
  fft.forward(x.data(), spectrum.data());
  fft.inverse(spectrum.data(), out.data());
  EXPECT_EQ(g_lines, (std::vector<std::string>{"[ostrel]win_2.2.1[FFT]: invalid fwd_plan",
                                               "[ostrel]win_2.2.1[FFT]: invalid inv_plan"}));
  EXPECT_EQ(spectrum[0].re, 9.0f);
  EXPECT_EQ(out[0], -5.0f);
  std::vector<FFT::Complex> impulse(7, {0, 0}), result(7);
  // A unit impulse at index 0 has a flat spectrum, so each of the 7 bins must be 1 + 0i.
  impulse[0] = {1, 0};
  fft.forwardComplex(impulse.data(), result.data());
  for (const auto& c : result) {
    EXPECT_NEAR(c.re, 1.0f, 1e-6);
    EXPECT_NEAR(c.im, 0.0f, 1e-6);
  }
}

TEST_F(FftTest, ConvolutionIsCircularOverNextPowerOfTwo) {
  const float x[] = {1, 2, 3};
  const float y1[] = {1, 1};
  const float y2[] = {0, 0, 1};
  // Three samples pad to N = 4, and the linear result 1, 3, 5, 3 just fits, so nothing wraps.
  EXPECT_THAT(fftConvolve(x, 3, y1, 2),
              testing::Pointwise(testing::FloatNear(1e-5f), std::vector<float>{1, 3, 5, 3}));
  // y2 delays by two samples. The linear result 0, 0, 1, 2, 3 has five values, so the last one
  // wraps round to index 0.
  EXPECT_THAT(fftConvolve(x, 3, y2, 3),
              testing::Pointwise(testing::FloatNear(1e-5f), std::vector<float>{3, 0, 1, 2}));
}

TEST_F(FftTest, MagnitudePhaseRoundTripAndCepstrum) {
  const int n = 64;
  FFT fft(n);
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) x[i] = std::sin(2 * M_PI * 5 * i / n) + 0.25f;
  std::vector<float> mag(n / 2 + 1), phase(n / 2 + 1), back(n);
  fftToMagPhase(fft, x.data(), mag.data(), phase.data());
  // Five whole periods fit the 64 samples, so the unit sine falls into bin 5 with magnitude 64 / 2
  // = 32, and the offset gives 0.25 * 64 = 16 in bin 0.
  EXPECT_NEAR(mag[5], n / 2.0, 1e-3);
  EXPECT_NEAR(mag[0], 0.25 * n, 1e-3);
  ifftFromMagPhase(fft, mag.data(), phase.data(), back.data());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i] / n, x[i], 1e-4);

  // A flat unit magnitude has a zero cepstrum.
  std::vector<float> ones(n / 2 + 1, 1.0f), cepstrum(n);
  // ln(1 + 1e-7) is about 1e-7 per bin; even summed unscaled over 64 bins this stays below 1e-5,
  // well inside the tolerance.
  cepstrumFromMagnitude(fft, ones.data(), cepstrum.data());
  for (float v : cepstrum) EXPECT_NEAR(v, 0.0f, 1e-4);
}

TEST_F(FftTest, VectorFormsResizeOutputAndRefuseShortInput) {
  FFT fft(16);
  std::vector<float> x(16, 1.0f);
  std::vector<FFT::Complex> spectrum;
  forward(fft, x, spectrum);
  ASSERT_EQ(spectrum.size(), 9u);
  EXPECT_NEAR(spectrum[0].re, 16.0f, 1e-5);
  std::vector<float> short_input(3);
  std::vector<FFT::Complex> untouched;
  forward(fft, short_input, untouched);
  // A refused call must not even resize the output.
  EXPECT_TRUE(untouched.empty());
  std::vector<float> back;
  inverse(fft, spectrum, back);
  ASSERT_EQ(back.size(), 16u);
  // The ones come back as 16 because the inverse does not divide by n.
  EXPECT_NEAR(back[3], 16.0f, 1e-4);
}

}  // namespace
}  // namespace ostrel
