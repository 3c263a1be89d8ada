/*
 * Checks the mel code in three layers: the conversions between Hz and mel, the filter bank built
 * from them, and MelSpectrum, which applies the bank to rows of spectra. Expected centres and sums
 * are worked out here in double from the formulas. Settings and inputs that cannot be used must
 * give an invalid bank or an empty output and one log message.
 */
#include "kivo_engine/src/audio/mel_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

// Modes 0, 1 and 2 are the Slaney scale, 2595 log10(1 + f / 700) and 1127 ln(1 + f / 700). At 700
// Hz the bracket is exactly 2, which makes the last two easy to state. In mode 0, 1000 Hz is 1000
// / (200 / 3) = 15 mel.
TEST(MelScaleTest, FormulasOfTheThreeScales) {
  EXPECT_FLOAT_EQ(HzToMel(1000.0f, 0), 15.000001f);
  EXPECT_FLOAT_EQ(MelToHz(HzToMel(1000.0f, 0), 0), 1000.0f);
  EXPECT_NEAR(HzToMel(700.0f, 1), 781.1728f, 1e-3f);
  EXPECT_FLOAT_EQ(HzToMel(700.0f, 1), static_cast<float>(2595.0 * std::log10(2.0)));
  EXPECT_FLOAT_EQ(HzToMel(700.0f, 2), static_cast<float>(1127.0 * std::log(2.0)));
  // Slaney: linear below 1 kHz, logarithmic above.
  EXPECT_FLOAT_EQ(HzToMel(500.0f, 0), 7.5f);
  // Above 1 kHz a factor of 6.4 in frequency is 27 mel, so 6400 Hz lands on 42.
  EXPECT_NEAR(HzToMel(6400.0f, 0), 15.0f + 27.0f, 1e-4f);
  for (int mode : {0, 1, 2}) {
    // 999 and 1000 sit on either side of the bend in the Slaney scale, where the two branches must
    // meet.
    for (float hz : {0.0f, 133.0f, 999.0f, 1000.0f, 4321.0f, 8000.0f, 22050.0f}) {
      // The error allowed grows with frequency as float spacing does: about 0.045 Hz at 22050 Hz.
      EXPECT_NEAR(MelToHz(HzToMel(hz, mode), mode), hz, 1e-3f + 2e-6f * hz) << mode << " " << hz;
    }
  }
}

// The mean frequency of band m, weighted by its filter. Weights 1, 2, 1 on bins 4 to 6 with bins
// 31.25 Hz apart give 156.25 Hz. A band without weights divides 0 by 0, so callers need a band
// that has some.
double CentreHz(const MatrixFloat& w, int m, double bin_hz) {
  double sum = 0, weighted = 0;
  for (int64_t b = 0; b < w.NumRows(); ++b) {
    sum += w.At(b, m);
    weighted += w.At(b, m) * b * bin_hz;
  }
  return weighted / sum;
}

TEST(MelFilterBankTest, ShapeSignsAndCentres) {
  const MelFilterBank bank(16000, 512, 80, 0.0f, 0.0f, 0, true, true);
  ASSERT_TRUE(bank.valid());
  // An upper edge of 0 stands for half the sample rate.
  EXPECT_EQ(bank.Fmax(), 8000.0f);
  const MatrixFloat& w = bank.Weights();
  ASSERT_EQ(w.NumRows(), 257);
  ASSERT_EQ(w.NumCols(), 80);
  for (int m = 0; m < 80; ++m) {
    double column = 0;
    for (int b = 0; b < 257; ++b) {
      EXPECT_GE(w.At(b, m), 0.0f);
      column += w.At(b, m);
    }
    EXPECT_GT(column, 0.0) << m;
  }
  // Triangles in Hz with edges evenly spaced in Slaney mel: the peak of band
  // m is at MelToHz(lo + (hi - lo) (m + 1) / 81), written out here.
  const double f_sp = 200.0 / 3, min_log_mel = 15.0, logstep = std::log(6.4) / 27;
  const auto to_hz = [&](double mel) {
    return mel < min_log_mel ? f_sp * mel : 1000.0 * std::exp(logstep * (mel - min_log_mel));
  };
  // The top edge, 8000 Hz, in Slaney mel: about 45.25.
  const double hi = min_log_mel + std::log(8.0) / logstep;
  const double bin_hz = 8000.0 / 256;
  for (int m = 10; m < 80; m += 7) {
    int peak = 0;
    for (int b = 1; b < 257; ++b) {
      if (w.At(b, m) > w.At(peak, m)) peak = b;
    }
    // The peak can only fall on a bin, so half a bin is allowed. For m = 10 the centre is 45.25 x
    // 11 / 81 = 6.14 mel or 409.6 Hz, and the nearest bin, 13, lies at 406.25 Hz.
    EXPECT_NEAR(peak * bin_hz, to_hz(hi * (m + 1) / 81.0), bin_hz / 2 + 1e-3) << m;
  }

  // HTK triangles linear in mel, unnormalised: peaks at most 1, centres at
  // the HTK formula's points.
  const MelFilterBank htk(16000, 512, 40, 20.0f, 7600.0f, 1, false, false);
  const double lo1 = 2595.0 * std::log10(1 + 20.0 / 700), hi1 = 2595.0 * std::log10(1 + 7600.0 / 700);
  for (int m = 0; m < 40; ++m) {
    float peak = 0;
    for (int b = 0; b < 257; ++b) peak = std::max(peak, htk.Weights().At(b, m));
    // A triangle's top of 1 usually falls between two bins, so the largest sampled weight may be
    // lower but not higher.
    EXPECT_LE(peak, 1.0f + 1e-6f);
  }
  for (int m = 8; m < 40; m += 8) {
    const double centre_mel = lo1 + (hi1 - lo1) * (m + 1) / 41.0;
    const double centre = 700.0 * (std::pow(10.0, centre_mel / 2595.0) - 1);
    // A triangle that is linear in mel leans in Hz, with the upper side wider, so its weighted
    // mean is not quite its peak; hence 5 percent of slack.
    EXPECT_NEAR(CentreHz(htk.Weights(), m, bin_hz), centre, 0.05 * centre) << m;
  }

  // Symmetric triangles are mirror images about their centre.
  const MelFilterBank sym(16000, 512, 20, 0.0f, 0.0f, 2, false, true, 1);
  for (int m = 0; m < 20; ++m) {
    int lo = -1, hi2 = -1;
    for (int b = 0; b < 257; ++b) {
      if (sym.Weights().At(b, m) > 0) {
        if (lo < 0) lo = b;
        hi2 = b;
      }
    }
    // Stops on a band without weights before CentreHz would divide by zero.
    ASSERT_GE(lo, 0);
    const double centre = CentreHz(sym.Weights(), m, bin_hz);
    const double mid = (lo + hi2) / 2.0 * bin_hz;
    EXPECT_NEAR(centre, mid, bin_hz) << m;
  }
}

TEST(MelFilterBankTest, UnusableSettingsGiveNoBank) {
  // A zero rate, an odd FFT length, and zero or negative band counts. Each case has its own
  // capture, so the one message expected is counted per bank.
  for (const auto& c : std::vector<std::vector<int>>{{0, 512, 80}, {16000, 511, 80},
                                                      {16000, 512, 0}, {16000, 512, -3}}) {
    kivo_test::LogCapture capture;
    const MelFilterBank bank(c[0], c[1], c[2], 0, 0, 0, true, true);
    EXPECT_FALSE(bank.valid());
    EXPECT_EQ(capture.Take().size(), 1u);
  }
  // Coinciding edges (fmin = fmax) give zero weights, not NaN.
  const MelFilterBank flat(16000, 512, 8, 1000.0f, 1000.0f, 0, true, true);
  for (int m = 0; m < 8; ++m) {
    for (int b = 0; b < 257; ++b) EXPECT_TRUE(std::isfinite(flat.Weights().At(b, m)));
  }
}

// Compute on nine rows and ComputeFrame on each row must both match the plain sum of weights times
// bins.
TEST(MelSpectrumTest, ComputeEqualsComputeFrame) {
  MelSpectrum mel(16000, 512, 160, 0, 0, 0, 80, 0.0f, 0.0f, 0, true, true);
  MatrixFloat spectra(9, 257);
  for (int f = 0; f < 9; ++f) {
    // Values stay between 0.1 and 1.9, so the sums cannot cancel and a relative tolerance works.
    // The f + 1 keeps frame 0 from being constant.
    for (int b = 0; b < 257; ++b) spectra.At(f, b) = 1.0f + std::sin(0.37f * b * (f + 1)) * 0.9f;
  }
  mel.Compute(spectra);
  // Taken as a copy, because the ComputeFrame calls below replace the output with a single row.
  const MatrixFloat all = mel.GetOutput();
  ASSERT_EQ(all.NumRows(), 9);
  ASSERT_EQ(all.NumCols(), 80);
  EXPECT_EQ(mel.NumFrames(), 9);
  EXPECT_EQ(mel.FeatureDim(), 80);
  const MatrixFloat& w = mel.bank().Weights();
  for (int f = 0; f < 9; ++f) {
    MatrixFloat row(1, 257);
    for (int b = 0; b < 257; ++b) row.At(0, b) = spectra.At(f, b);
    mel.ComputeFrame(row);
    const MatrixFloat one = mel.GetOutput();
    ASSERT_EQ(one.NumRows(), 1);
    for (int m = 0; m < 80; ++m) {
      double expected = 0;
      for (int b = 0; b < 257; ++b) expected += static_cast<double>(w.At(b, m)) * spectra.At(f, b);
      EXPECT_NEAR(one.At(0, m), expected, 1e-5 * std::fabs(expected) + 1e-9);
      EXPECT_NEAR(all.At(f, m), expected, 1e-5 * std::fabs(expected) + 1e-9);
    }
  }
  EXPECT_EQ(mel.NumFrames(), 9);  // ComputeFrame keeps the counts

  // Too many bands for the bins: the narrow low bands fall between bins.
  MelSpectrum narrow(16000, 64, 16, 0, 0, 0, 60, 0.0f, 0.0f, 1, false, false);
  int empty_bands = 0;
  for (int m = 0; m < 60; ++m) {
    // 64 / 2 + 1 = 33 bins, so 33 is one past the last index. An empty band has its start and end
    // both there, which makes a loop from start to end do nothing.
    if (narrow.BandStart()[m] == 33) {
      ++empty_bands;
      EXPECT_EQ(narrow.BandEnd()[m], 33);
    }
  }
  EXPECT_GT(empty_bands, 0);

  {
    kivo_test::LogCapture quiet;
    // An empty matrix is ordinary input: no rows come out and nothing is logged.
    mel.Compute(MatrixFloat());
    EXPECT_EQ(mel.NumFrames(), 0);
    EXPECT_EQ(mel.GetOutput().NumRows(), 0);
    EXPECT_TRUE(quiet.Bodies().empty());
  }
  kivo_test::LogCapture capture;
  // 100 columns do not match the bank's 257 bins, so the call is refused with one message and the
  // output is empty.
  mel.Compute(MatrixFloat(3, 100));
  EXPECT_EQ(mel.GetOutput().NumRows(), 0);
  EXPECT_EQ(capture.Take().size(), 1u);
}

}  // namespace
}  // namespace kivo
