// Chroma: sines land in their pitch class, every frame's largest class is
// 1, the tuning of a sharp sine, the histogram's edges, the bank's shape,
// and the two cases without a result: silence (frames stay 0, never a
// division by 0) and no peak to tune by (taken as in tune, not a class
// flat).
#include "kivo_engine/src/audio/chroma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/audio/tests/feature_test_audio.h"

namespace kivo {
namespace {

constexpr int kRate = 44100;
constexpr int kFft = 2048;

MatrixFloat Magnitudes(const std::vector<float>& x, int fft_len = kFft) {
  SpectrumProcessor spectrum(fft_len, 441, 0, 0, 0);
  spectrum.Process(x.data(), static_cast<int>(x.size()));
  return spectrum.GetOutput();
}

MatrixFloat Squared(MatrixFloat m) {
  for (int64_t c = 0; c < m.NumCols(); ++c) {
    for (int64_t r = 0; r < m.NumRows(); ++r) m.At(r, c) *= m.At(r, c);
  }
  return m;
}

// The class with the largest value in most frames.
int DominantClass(const MatrixFloat& chroma) {
  std::vector<int> votes(static_cast<size_t>(chroma.NumCols()));
  for (int f = 0; f < chroma.NumRows(); ++f) {
    int best = 0;
    for (int c = 1; c < chroma.NumCols(); ++c) {
      if (chroma.At(f, c) > chroma.At(f, best)) best = c;
    }
    ++votes[static_cast<size_t>(best)];
  }
  return static_cast<int>(std::max_element(votes.begin(), votes.end()) - votes.begin());
}

TEST(ChromaTest, SinesLandInTheirClassAndFramesPeakAt1) {
  struct Case {
    double hz;
    int column;
  };
  for (const Case c : {Case{440.0, 9}, Case{261.63, 0}, Case{392.0, 7}}) {
    SCOPED_TRACE(c.hz);
    Chroma chroma(kFft, 441, 0, 0, 0, kRate, 12);
    const std::vector<float> x = kivo_test::Sine(c.hz, kRate, kRate);
    chroma.Process(x.data(), static_cast<int>(x.size()));
    const MatrixFloat out = chroma.GetOutput();
    ASSERT_EQ(out.NumRows(), kRate / 441 + 1);
    ASSERT_EQ(out.NumCols(), 12);
    EXPECT_EQ(chroma.NumFrames(), out.NumRows());
    EXPECT_EQ(chroma.FeatureDim(), 12);
    EXPECT_EQ(DominantClass(out), c.column);
    for (int f = 0; f < out.NumRows(); ++f) {
      float m = 0.0f;
      for (int k = 0; k < 12; ++k) m = std::max(m, out.At(f, k));
      EXPECT_NEAR(m, 1.0f, 1e-6) << f;
    }
  }
}

// Peaks interpolated on 5.4 Hz bins.
TEST(ChromaTest, TuningOfASharpSine) {
  constexpr int kFine = 8192;
  Chroma chroma(kFine, 441, 0, 0, 0, kRate, 12);
  struct Case {
    double cents;
    float tuning;
  };
  for (const Case c : {Case{20.0, 0.2f}, Case{0.0, 0.0f}, Case{40.0, 0.4f}}) {
    SCOPED_TRACE(c.cents);
    const double hz = 440.0 * std::pow(2.0, c.cents / 1200.0);
    const MatrixFloat power = Squared(Magnitudes(kivo_test::Sine(hz, kRate, kRate), kFine));
    EXPECT_NEAR(chroma.EstimateTuning(power, kRate, 12, 0.01f, 150.0f, 4000.0f), c.tuning, 0.02f);
  }
}

TEST(ChromaTest, PitchTuningHistogram) {
  EXPECT_EQ(Chroma::PitchTuning({}, 0.01f, 12), Chroma::kNoPeak);
  // In tune: the bin starting at 0.
  EXPECT_NEAR(Chroma::PitchTuning({440.0f, 880.0f, 220.0f}, 0.01f, 12), 0.0f, 1e-6);
  // The most populated bin wins; deviations are bins of a hundredth.
  const float sharp = static_cast<float>(440.0 * std::pow(2.0, 0.455 / 12.0));
  const float flat = static_cast<float>(440.0 * std::pow(2.0, -0.255 / 12.0));
  EXPECT_NEAR(Chroma::PitchTuning({sharp, sharp, flat}, 0.01f, 12), 0.45f, 1e-5);
  // Half a class or more sharp counts as flat.
  const float half = static_cast<float>(440.0 * std::pow(2.0, 0.705 / 12.0));
  EXPECT_NEAR(Chroma::PitchTuning({half}, 0.01f, 12), -0.3f, 1e-5);
  EXPECT_NEAR(Chroma::PitchTuning({sharp, flat, flat}, 0.01f, 12), -0.26f, 1e-5);
}

TEST(ChromaTest, BankShape) {
  MatrixFloat bank;
  Chroma::BuildFilterbank(bank, kRate, kFft, 12, 440.0f);
  ASSERT_EQ(bank.NumRows(), kFft / 2 + 1);
  ASSERT_EQ(bank.NumCols(), 12);
  // A bin on A4 weighs most in column 9, C5 in column 0; bins beyond the
  // peak-picking range still carry weights.
  const int a4 = static_cast<int>(std::lround(440.0 * kFft / kRate));
  int best = 0;
  for (int c = 1; c < 12; ++c) {
    if (bank.At(a4, c) > bank.At(a4, best)) best = c;
  }
  EXPECT_EQ(best, 9);
  double high = 0.0;
  for (int c = 0; c < 12; ++c) high += bank.At(kFft / 2 - 10, c);
  EXPECT_GT(high, 0.0);
  // Unusable settings give no bank.
  Chroma::BuildFilterbank(bank, kRate, kFft, 0, 440.0f);
  EXPECT_EQ(bank.NumRows(), 0);
}

TEST(ChromaTest, SilenceCarriesNoChromaAndNoPeakMeansInTune) {
  Chroma chroma(kFft, 441, 0, 0, 0, kRate, 12);
  // Silence: no peak, and every frame stays 0 (no division by 0).
  const std::vector<float> silence(kRate / 2, 0.0f);
  EXPECT_EQ(chroma.EstimateTuning(Squared(Magnitudes(silence)), kRate, 12, 0.01f, 150.0f,
                                  4000.0f),
            Chroma::kNoPeak);
  chroma.Process(silence.data(), static_cast<int>(silence.size()));
  const MatrixFloat quiet = chroma.GetOutput();
  ASSERT_EQ(quiet.NumRows(), kRate / 2 / 441 + 1);
  for (int f = 0; f < quiet.NumRows(); ++f) {
    for (int c = 0; c < 12; ++c) ASSERT_EQ(quiet.At(f, c), 0.0f) << f << " " << c;
  }
  // A8 above the peak-picking range: no peak to tune by, and the tone stays
  // an A (a class-flat bank would call it A sharp).
  const std::vector<float> a7 = kivo_test::Sine(7040.0, kRate, kRate / 2);
  EXPECT_EQ(chroma.EstimateTuning(Squared(Magnitudes(a7)), kRate, 12, 0.01f, 150.0f, 4000.0f),
            Chroma::kNoPeak);
  chroma.Process(a7.data(), static_cast<int>(a7.size()));
  EXPECT_EQ(DominantClass(chroma.GetOutput()), 9);
  // Spectra of another width leave nothing.
  chroma.Compute(MatrixFloat(5, 513));
  EXPECT_EQ(chroma.NumFrames(), 0);
  EXPECT_EQ(chroma.GetOutput().NumRows(), 0);
}

}  // namespace
}  // namespace kivo
