// MFCC: silence gives the known c0 in both styles; on speech the
// coefficients equal the test's own DCT-II of the log mel energies (decibels
// with the 80 dB range, or natural logs with lifter 22), computed apart in
// double; settings it cannot run are refused.
#include "kivo_engine/src/audio/mfcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

constexpr int kRate = 16000, kFft = 512, kHop = 160, kMel = 40, kCoefficients = 13;

// The decibel style: the window fills the whole FFT and the options pointer is null, which is what
// makes kaldi_style() false.
MFCC MakeDb(int mel = kMel, int coefficients = kCoefficients, bool ortho = true) {
  return MFCC(kRate, kFft, kHop, kFft, 1, 1, mel, coefficients, ortho, 0.0f, 0.0f, 0, true, nullptr,
              true);
}

// Passed by address to MFCC, so it lives at namespace scope and outlasts the objects built from
// it.
const FrameOptions kKaldi(0.0f, 0.97f, true, kWindowPowHann);

// The Kaldi style, chosen by the non-null options: windows of 400 samples, 25 ms at 16 kHz, and a
// lowest band edge of 20 Hz.
MFCC MakeKaldi() {
  return MFCC(kRate, 400, kHop, 400, 1, 1, kMel, kCoefficients, true, 20.0f, 0.0f, 0, true, &kKaldi,
              true);
}

// In silence all 40 bands sit at the same floor, so only c0 survives: the cosines of the higher
// coefficients sum to 0 over a constant. The decibel floor of 1e-10 is -100 dB, giving -100 x 40 =
// -4000 plain, or -100 x sqrt(40) = -632.46 when scaled by sqrt(1 / 40). The Kaldi floor is
// ln(1.1920929e-07) = -15.94, giving about -100.83.
TEST(MfccTest, SilenceGivesTheKnownFirstCoefficient) {
  const std::vector<float> silence(8000, 0.0f);
  struct Case {
    const char* name;
    bool kaldi;
    bool ortho;
    double c0;
  };
  const double log_eps = std::log(1.1920929e-07f);
  for (const Case& c : {Case{"dB orthonormal", false, true, -100.0 * std::sqrt(kMel)},
                        Case{"dB plain", false, false, -100.0 * kMel},
                        Case{"Kaldi", true, true, log_eps * std::sqrt(kMel)}}) {
    MFCC mfcc = c.kaldi ? MakeKaldi() : MakeDb(kMel, kCoefficients, c.ortho);
    ASSERT_TRUE(mfcc.valid());
    mfcc.Process(silence.data(), static_cast<int>(silence.size()));
    const MatrixFloat out = mfcc.GetOutput();
    ASSERT_GT(out.NumRows(), 10) << c.name;
    ASSERT_EQ(out.NumCols(), kCoefficients);
    EXPECT_EQ(mfcc.NumFrames(), out.NumRows());
    for (int64_t r = 0; r < out.NumRows(); ++r) {
      EXPECT_NEAR(out.At(r, 0), c.c0, 1e-6 * std::fabs(c.c0)) << c.name;
      for (int k = 1; k < kCoefficients; ++k) EXPECT_NEAR(out.At(r, k), 0.0, 2e-3) << c.name << k;
    }
  }
}

// The DCT-II (orthonormal) of every row of log_mel, in double, times the
// lifter when asked.
std::vector<std::vector<double>> NaiveCepstra(const std::vector<std::vector<double>>& log_mel,
                                              bool lifter) {
  std::vector<std::vector<double>> out;
  for (const std::vector<double>& x : log_mel) {
    const size_t n_bands = x.size();
    std::vector<double> c(kCoefficients);
    for (int k = 0; k < kCoefficients; ++k) {
      double sum = 0.0;
      for (size_t n = 0; n < n_bands; ++n) sum += x[n] * std::cos(M_PI * k * (n + 0.5) / n_bands);
      // The orthonormal scale; k = 0 has a smaller factor because its cosine is 1 throughout.
      sum *= k == 0 ? std::sqrt(1.0 / n_bands) : std::sqrt(2.0 / n_bands);
      // The lifter with length 22: it leaves c0 alone, multiplies c1 by about 2.57 and peaks at 12
      // for k = 11.
      if (lifter) sum *= 1.0 + 11.0 * std::sin(M_PI * k / 22.0);
      c[k] = sum;
    }
    out.push_back(c);
  }
  return out;
}

// The mel power of the same front end, run apart.
std::vector<std::vector<double>> MelPower(const std::vector<float>& x, int fft_len, int window_len,
                                          const FrameOptions* options, float fmin) {
  SpectrumProcessor spectrum(fft_len, kHop, window_len, 1, 1, false, options);
  spectrum.Process(x.data(), static_cast<int>(x.size()));
  MatrixFloat power = spectrum.GetOutput();
  // The processor gives magnitudes and the bank is applied to power, so square first.
  for (int64_t r = 0; r < power.NumRows(); ++r) {
    for (int64_t b = 0; b < power.NumCols(); ++b) power.At(r, b) *= power.At(r, b);
  }
  // The FFT length is worked back from the bins, so 257 bins give 512. The bank then fits the
  // spectrum even where the processor's FFT length differs from the fft_len passed in.
  MelSpectrum mel(kRate, 2 * (spectrum.NumBins() - 1), kHop, window_len, 1, 1, kMel, fmin, 0.0f, 0,
                  true, true);
  mel.Compute(power);
  const MatrixFloat m = mel.GetOutput();
  std::vector<std::vector<double>> rows(static_cast<size_t>(m.NumRows()),
                                        std::vector<double>(kMel));
  for (int64_t r = 0; r < m.NumRows(); ++r) {
    for (int j = 0; j < kMel; ++j) rows[r][j] = m.At(r, j);
  }
  return rows;
}

// Must return void, as the ASSERT macros return from the function they stand in. A size mismatch
// ends this helper before any element is read, but the calling test goes on.
void ExpectCepstraNear(const MatrixFloat& got, const std::vector<std::vector<double>>& expected) {
  ASSERT_EQ(got.NumRows(), static_cast<int64_t>(expected.size()));
  ASSERT_EQ(got.NumCols(), kCoefficients);
  double worst = 0.0;
  for (size_t r = 0; r < expected.size(); ++r) {
    for (int k = 0; k < kCoefficients; ++k) {
      worst = std::max(worst, std::fabs(got.At(static_cast<int64_t>(r), k) - expected[r][k]));
    }
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(MfccTest, SpeechCoefficientsEqualTheirOwnDct) {
  std::string why;
  const std::vector<float> speech = kivo_test::Speech16k(&why);
  if (speech.empty()) GTEST_SKIP() << why;

  // Decibels, the whole call's range cut to 80 dB.
  std::vector<std::vector<double>> db = MelPower(speech, kFft, kFft, nullptr, 0.0f);
  double largest = -1e300;
  for (auto& row : db) {
    for (double& v : row) {
      // Narrowed to float at the same stages as a float front end would be; only the DCT after it
      // runs in full double.
      v = static_cast<float>(10.0 * std::log10(std::max(static_cast<float>(v), 1e-10f)));
      largest = std::max(largest, v);
    }
  }
  for (auto& row : db) {
    // Needs a second pass, because the limit depends on the largest value of the whole call. With
    // a loudest band of -12 dB, a band at -100 dB is raised to -92.
    for (double& v : row) v = std::max(v, static_cast<double>(static_cast<float>(largest) - 80.0f));
  }
  MFCC mfcc = MakeDb();
  mfcc.Process(speech.data(), static_cast<int>(speech.size()));
  ExpectCepstraNear(mfcc.GetOutput(), NaiveCepstra(db, false));
  EXPECT_FALSE(mfcc.kaldi_style());

  // Kaldi style: natural logs and the cepstral lifter.
  std::vector<std::vector<double>> ln = MelPower(speech, 400, 400, &kKaldi, 20.0f);
  for (auto& row : ln) {
    // Here only the fixed floor applies; there is no cut relative to the loudest band.
    for (double& v : row) v = std::log(std::max(static_cast<float>(v), 1.1920929e-07f));
  }
  MFCC kaldi = MakeKaldi();
  ASSERT_TRUE(kaldi.kaldi_style());
  kaldi.Process(speech.data(), static_cast<int>(speech.size()));
  ExpectCepstraNear(kaldi.GetOutput(), NaiveCepstra(ln, true));
}

TEST(MfccTest, RefusesSettingsItCannotRunAndSilencesBadSamples) {
  {
    // 40 bands give at most 40 independent DCT coefficients, so 41 is refused and 40, checked
    // below, is the largest count accepted.
    MFCC too_many = MakeDb(kMel, kMel + 1);
    EXPECT_FALSE(too_many.valid());
    const std::vector<float> x(4000, 0.1f);
    // Set up after construction, so the one message counted belongs to Process.
    kivo_test::LogCapture capture;
    too_many.Process(x.data(), static_cast<int>(x.size()));
    EXPECT_EQ(too_many.GetOutput().NumRows(), 0);
    EXPECT_EQ(capture.Bodies().size(), 1u);
  }
  EXPECT_FALSE(MakeDb(kMel, 0).valid());
  EXPECT_TRUE(MakeDb(kMel, kMel).valid());
  // A non-finite sample is analysed as silence.
  std::vector<float> x = kivo_test::Sine(440.0, kRate, 8000), y = x;
  x[3000] = std::numeric_limits<float>::quiet_NaN();
  x[5000] = std::numeric_limits<float>::infinity();
  // The reference signal has plain zeros where x has the NaN and the infinity.
  y[3000] = y[5000] = 0.0f;
  MFCC a = MakeDb(), b = MakeDb();
  a.Process(x.data(), static_cast<int>(x.size()));
  b.Process(y.data(), static_cast<int>(y.size()));
  const MatrixFloat ma = a.GetOutput(), mb = b.GetOutput();
  ASSERT_EQ(ma.NumRows(), mb.NumRows());
  for (int64_t r = 0; r < ma.NumRows(); ++r) {
    // Exact equality: if a bad sample leaked into any of the overlapping windows that cover it,
    // those rows would differ.
    for (int k = 0; k < kCoefficients; ++k) ASSERT_EQ(ma.At(r, k), mb.At(r, k));
  }
}

}  // namespace
}  // namespace kivo
