/*
 * Checks precomputed tables and default settings against the mathematics behind them or against
 * pinned values. The filter designs are evaluated as cascades on the unit circle, and the feedback
 * matrix is multiplied by its own transpose. Tolerances are tied to the single-precision values
 * the tables hold, so a changed digit in an entry can show up as a failed property.
 */
#include "music_dsp/dsp/constant_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// |H| in dB at a fraction of Nyquist over the sections that users run.
double responseDb(const EllipticLowPassDesign& design, double fractionOfNyquist) {
  const double w = M_PI * fractionOfNyquist;
  // The unit delay at angle w, where w = pi is Nyquist of the rate the filter runs at.
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> h = design.gain;
  // Each section covers two orders, and an odd order rounds up to one more section: 12 gives 6, 7
  // gives 4.
  const std::size_t sections = static_cast<std::size_t>((design.order + 1) / 2);
  for (std::size_t s = 0; s < sections; ++s) {
    const auto& b = design.numerators[s];
    const auto& a = design.denominators[s];
    h *= (static_cast<double>(b[0]) + static_cast<double>(b[1]) * z1 + static_cast<double>(b[2]) * z2) /
         (static_cast<double>(a[0]) + static_cast<double>(a[1]) * z1 + static_cast<double>(a[2]) * z2);
  }
  return 20.0 * std::log10(std::abs(h));
}

TEST(ConstantTables, NoteFrequenciesAndSine) {
  EXPECT_EQ(midiNoteFrequencyTable[69], 440.0);
  // Twelve notes up is one octave, so note 81 is exactly twice note 69. The end notes follow 440 *
  // 2^((n - 69) / 12).
  EXPECT_EQ(midiNoteFrequencyTable[81], 880.0);
  EXPECT_NEAR(midiNoteFrequencyTable[0], 8.1758, 1e-4);
  EXPECT_NEAR(midiNoteFrequencyTable[127], 12543.85, 1e-2);
  EXPECT_EQ(sineTable128[0], 0.0);
  EXPECT_NEAR(sineTable128[32], 1.0, 1e-15);
  // Single-precision pi leaves [96] 8.5e-15 short of -1.
  EXPECT_NEAR(sineTable128[96], -1.0, 1e-14);
  // Half a cycle would give 0 with exact pi. Single-precision pi is about 8.74e-8 too large, which
  // shows up here as a small negative value.
  EXPECT_NEAR(sineTable128[64], -8.74e-8, 1e-9);
  EXPECT_NEAR(sqrtTwoPi, 2.50662827f, 1e-6f);
}

TEST(ConstantTables, ReverbMatrixIsOrthogonalAndDefaultsCopyTheTables) {
  const auto& m = reverbFeedbackMatrix;
  ASSERT_EQ(m.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    for (std::size_t j = 0; j < 12; ++j) {
      double dot = 0.0;
      // The dot product of rows i and j is 1 for a row with itself and 0 for two different rows.
      // Such a matrix keeps the energy of the signal it mixes, so it adds no gain to a feedback
      // loop.
      for (std::size_t k = 0; k < 12; ++k) dot += static_cast<double>(m[i][k]) * m[j][k];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1.4e-5) << i << "," << j;
    }
  }
  const auto& d = defaultReverbNetworkSettings;
  EXPECT_EQ(d.delayLengths, reverbDelayLengths);
  EXPECT_EQ(d.feedbackMatrix, reverbFeedbackMatrix);
  EXPECT_EQ(d.inputGainsLeft[0], 1.0f);
  EXPECT_EQ(d.inputGainsLeft[1], 0.0f);
  EXPECT_EQ(d.inputGainsRight[1], 1.0f);
  EXPECT_EQ(d.outputGainsRight[11], 1.0f);
}

TEST(ConstantTables, EllipticDesignsMeetTheirPassAndStopBands) {
  struct Case {
    const EllipticLowPassDesign* design;
    double dcDb;
    double stopFrom;
    double stopDb;
    double tolerance;
  };
  // The frequencies are fractions of Nyquist at the high rate. The base rate's Nyquist lies at
  // 1/8, 1/16 and 1/32 of it (0.125, 0.0625, 0.03125), and each stopband scan starts a little
  // above that.
  const Case cases[] = {{&antiAliasingDesignX8, -0.1, 0.128, -60.0, 0.002},
                        // The x16 stopband peaks at -79.994 dB on a fine grid.
                        {&antiAliasingDesignX16, -0.007, 0.069, -80.0, 0.01},
                        {&antiAliasingDesignX32, 0.019, 0.0345, -80.0, 0.002}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.design->order);
    EXPECT_NEAR(responseDb(*c.design, 0.0), c.dcDb, 0.001);
    // Starts below the levels expected in the scan, so the first grid point replaces it.
    double worst = -1000.0;
    for (double f = c.stopFrom; f <= 1.0; f += 0.0001) worst = std::max(worst, responseDb(*c.design, f));
    EXPECT_LE(worst, c.stopDb + c.tolerance);
  }
}

TEST(ConstantTables, EnvelopeDefaults) {
  EXPECT_EQ(defaultSamplerAmpEnvelope.times.decay, 600.0f);
  EXPECT_EQ(defaultSamplerAmpEnvelope.times.release, 50.0f);
  // Amount and sustain are smoothed values, so the default is read from the target and not from a
  // value that may still be gliding.
  EXPECT_EQ(defaultSamplerAmpEnvelope.amount.getTargetValue(), 1.0f);
  EXPECT_EQ(defaultSamplerAmpEnvelope.attackCurvature, 0.31536f);
  EXPECT_EQ(defaultSubSynthAmpEnvelope.amount.getTargetValue(), 1.0f);
  EXPECT_EQ(defaultSubSynthModEnvelope.amount.getTargetValue(), 0.0f);
  EXPECT_EQ(defaultSubSynthModEnvelope.sustain.getTargetValue(), 1.0f);
  EXPECT_EQ(defaultSubSynthAmpEnvelope.sustain.getTimeConstantMs(), 50.0f);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
