/*
 * Runs WaveformOscillator against a shared, read-only WavetableCollection and judges both its
 * settings and its sound. Codes 0 to 3 choose the waveform and the frequency chooses the band's
 * table, so several tests compare table pointers to see which one was picked. render pulls
 * consecutive samples, advancing the oscillator's phase, and the spectral tests feed its output to
 * a windowed transform or a direct projection. Those measure how far fold-back lies below the
 * fundamental and whether the harmonics follow the sawtooth series.
 */
#include "music_dsp/dsp/waveform_oscillator.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "music_dsp/dsp/constant_tables.h"
#include "music_dsp/dsp/fft.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// The collection the synth builds.
std::shared_ptr<const WavetableCollection> synthCollection() {
  // Built on first use and then shared by the tests, because filling the tables is the costly
  // part. Being const, it cannot carry changes from one test into another, and table pointers
  // taken from it stay valid.
  static const auto collection = std::make_shared<const WavetableCollection>(20.0f, 22050.0f, 2.0f);
  return collection;
}

std::vector<float> render(WaveformOscillator& oscillator, int n) {
  std::vector<float> out(static_cast<std::size_t>(n));
  // Each call continues where the last one stopped: the phase lives in the oscillator, so two
  // renders in a row give one unbroken signal.
  for (auto& y : out) y = oscillator.getNextSample();
  return out;
}

TEST(WavetableCollection, HoldsTheSynthsTableSets) {
  const auto collection = synthCollection();
  EXPECT_FLOAT_EQ(collection->getMaxFrequency(), 22050.0f);
  ASSERT_EQ(collection->getTables(0)->size(), 1u);
  EXPECT_EQ(collection->getTables(0)->front().table.size(), 4096u);
  for (int waveform : {1, 2}) {
    const WavetableSet& set = *collection->getTables(waveform);
    ASSERT_EQ(set.size(), 21u);
    EXPECT_EQ(set.front().table.size(), 2048u);
    EXPECT_NEAR(set.front().upperFrequency, 28.28f, 0.01f);
    EXPECT_FLOAT_EQ(set.back().upperFrequency, 22050.0f);
  }
  // Code 3 is a valid oscillator waveform but has no table set of its own, so the collection
  // answers null, as it does for -1.
  EXPECT_EQ(collection->getTables(3), nullptr);
  EXPECT_EQ(collection->getTables(-1), nullptr);
}

TEST(WaveformOscillator, RefusesANullCollection) {
  try {
    WaveformOscillator oscillator(nullptr, 0);
    // Reached only if the constructor accepts the null pointer.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "WaveformOscillator can't be constructed with a nullptr WavetableCollection!");
  }
}

TEST(WaveformOscillator, SineAtAQuarterOfTheRateRepeatsZeroOneZeroMinusOne) {
  WaveformOscillator oscillator(synthCollection(), 0);
  oscillator.setSampleRate(kRate);
  // 12000 Hz at 48000 Hz advances the phase by a quarter cycle per sample, starting from 0, so
  // four samples make up the period.
  oscillator.setFrequency(static_cast<float>(kRate / 4.0));
  const std::vector<float> out = render(oscillator, 16);
  const float expected[4] = {0.0f, 1.0f, 0.0f, -1.0f};
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i % 4], 1e-4f) << i;
}

TEST(WaveformOscillator, PulseWidthSetsTheDutyCycle) {
  struct Case {
    float width;
    float expectedMean;
    float expectedHighShare;
  };
  // A pulse that is +1 for the share w of the cycle and -1 for the rest has the mean 2w - 1: 0 for
  // 0.5 and -0.5 for 0.25.
  for (const Case c : {Case{0.5f, 0.0f, 0.5f}, Case{0.25f, -0.5f, 0.25f}}) {
    WaveformOscillator oscillator(synthCollection(), 3);
    oscillator.setSampleRate(kRate);
    oscillator.setFrequency(100.0f);  // 480 samples a cycle
    oscillator.setPulseWidth(c.width);
    // 4800 samples are exactly ten cycles, so no partial cycle shifts the mean or the share of
    // high samples.
    const std::vector<float> out = render(oscillator, 4800);
    double sum = 0.0;
    int high = 0;
    for (float y : out) {
      sum += y;
      if (y > 0.5f) ++high;
    }
    EXPECT_NEAR(sum / out.size(), c.expectedMean, 0.02) << c.width;
    EXPECT_NEAR(static_cast<double>(high) / out.size(), c.expectedHighShare, 0.02) << c.width;
  }
}

TEST(WaveformOscillator, SelectsTheTableForTheFrequency) {
  const auto collection = synthCollection();
  const WavetableSet& saws = *collection->getTables(1);
  WaveformOscillator oscillator(collection, 1);
  oscillator.setSampleRate(kRate);
  oscillator.setFrequency(100.0f);
  const WavetableItem* table = oscillator.getCurrentTable();
  // The pointers are compared, not the contents: the oscillator has to read the collection's own
  // table and not a copy.
  EXPECT_EQ(table, findWavetableItem(saws, 100.0f));
  // The same frequency again keeps the selection and the running phase.
  render(oscillator, 7);
  const float phase = oscillator.getPhase();
  oscillator.setFrequency(100.0f);
  EXPECT_EQ(oscillator.getCurrentTable(), table);
  // Exact equality, since setting an unchanged frequency must not restart the cycle; a jump in
  // phase would be heard as a click.
  EXPECT_EQ(oscillator.getPhase(), phase);
  // Above the last edge: the last table.
  oscillator.setFrequency(30000.0f);
  EXPECT_EQ(oscillator.getCurrentTable(), &saws.back());
  // PWM reads the sawtooth tables.
  oscillator.setWaveform(3);
  // Code 3 has no set to look in, so switching to it from the sawtooth at the same frequency ends
  // on the same item. Code 2 then moves to its own set, still at the last band.
  EXPECT_EQ(oscillator.getCurrentTable(), &saws.back());
  oscillator.setWaveform(2);
  EXPECT_EQ(oscillator.getCurrentTable(), &collection->getTables(2)->back());
}

// Construction already selects a table, and codes without a table keep the
// one selected, so no read ever goes through a null table.
TEST(WaveformOscillator, NeverReadsWithoutATable) {
  WaveformOscillator oscillator(synthCollection(), 0);
  ASSERT_NE(oscillator.getCurrentTable(), nullptr);
  EXPECT_TRUE(std::isfinite(oscillator.getNextSample()));
  oscillator.setSampleRate(kRate);
  oscillator.setFrequency(1000.0f);
  const WavetableItem* table = oscillator.getCurrentTable();
  for (int code : {4, -1, 99}) {
    oscillator.setWaveform(code);
    EXPECT_EQ(oscillator.getWaveform(), code);
    EXPECT_EQ(oscillator.getCurrentTable(), table);
    // Adding the code makes the frequency differ on each pass (3004, 2999, 3099), so the table is
    // kept although the frequency did change.
    oscillator.setFrequency(3000.0f + code);
    EXPECT_EQ(oscillator.getCurrentTable(), table);
    EXPECT_TRUE(std::isfinite(oscillator.getNextSample()));
  }
  // A collection without tables reads silence.
  WaveformOscillator empty(std::make_shared<const WavetableCollection>(100.0f, 50.0f, 2.0f), 1);
  EXPECT_EQ(empty.getNextSample(), 0.0f);
}

TEST(WaveformOscillator, NonFiniteFrequencyDoesNotPoisonThePhase) {
  WaveformOscillator oscillator(synthCollection(), 1);
  oscillator.setSampleRate(kRate);
  oscillator.setFrequency(std::nanf(""));
  // Samples have to be drawn while the frequency is NaN: that is when a bad increment would reach
  // the phase, and a NaN phase would not recover by adding to it.
  render(oscillator, 3);
  oscillator.setFrequency(440.0f);
  for (float y : render(oscillator, 200)) ASSERT_TRUE(std::isfinite(y));
  // A valid phase is a fraction of a cycle, from 0 up to but not including 1.
  EXPECT_GE(oscillator.getPhase(), 0.0f);
  EXPECT_LT(oscillator.getPhase(), 1.0f);
}

TEST(WaveformOscillator, PhaseOffsetIsClampedRadians) {
  WaveformOscillator oscillator(synthCollection(), 0);
  oscillator.setPhaseOffset(static_cast<float>(kPi / 2.0));
  // Radians are divided by 2 pi and kept as cycles: pi/2 becomes 0.25. 10 radians would be 1.59
  // and is held at 1, and -1 is held at 0.
  EXPECT_NEAR(oscillator.getPhaseOffset(), 0.25f, 1e-6f);
  oscillator.setPhaseOffset(10.0f);
  EXPECT_FLOAT_EQ(oscillator.getPhaseOffset(), 1.0f);
  oscillator.setPhaseOffset(-1.0f);
  EXPECT_FLOAT_EQ(oscillator.getPhaseOffset(), 0.0f);
}

// Magnitude spectrum of n samples under a 4-term Blackman-Harris window
// (sidelobes below -92 dB), scaled so a unit sine gives 0.5 at its peak.
std::vector<double> spectrum(const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<float> windowed(x.size());
  double windowSum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * kPi * i / n;
    const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    windowed[static_cast<std::size_t>(i)] = static_cast<float>(x[static_cast<std::size_t>(i)] * w);
    // Dividing by the sum of the window's weights undoes its attenuation, so magnitudes do not
    // depend on n.
    windowSum += w;
  }
  FFT<float> fft;
  fft.init(n);
  // A real signal of n samples has n / 2 + 1 distinct bins, from zero frequency to half the sample
  // rate. The other half mirrors them, which is why a unit sine shows 0.5 here.
  std::vector<std::complex<float>> bins(static_cast<std::size_t>(n / 2 + 1));
  fft.forwardReal(windowed.data(), bins.data());
  std::vector<double> magnitude(bins.size());
  for (std::size_t k = 0; k < bins.size(); ++k) magnitude[k] = std::abs(bins[k]) / windowSum;
  return magnitude;
}

// Sawtooth notes 21-108, in four ranges: every spectral line away from the
// harmonics (the fold-back of the table read) stays 60 dB under the
// fundamental.
class SawtoothFoldBack : public ::testing::TestWithParam<int> {};

TEST_P(SawtoothFoldBack, NothingAboveMinus60dB) {
  constexpr int kN = 16384;
  const double binHz = kRate / kN;
  // The parameter is the first note of a run of 22, so the starts 21, 43, 65 and 87 meet without
  // gap or overlap and end at note 108. A new start value has to keep that spacing.
  for (int note = GetParam(); note < GetParam() + 22; ++note) {
    const double f0 = midiNoteFrequencyTable[static_cast<std::size_t>(note)];
    WaveformOscillator oscillator(synthCollection(), 1);
    oscillator.setSampleRate(kRate);
    oscillator.setFrequency(static_cast<float>(f0));
    const std::vector<double> m = spectrum(render(oscillator, kN));
    const auto peak = static_cast<long>(f0 / binHz);
    // The fundamental rarely falls on a bin, so its level is the largest of the seven bins around
    // it. The factor 1e-3 is -60 dB in amplitude.
    const double limit = 1e-3 * *std::max_element(m.begin() + peak - 3, m.begin() + peak + 4);
    double worst = 0.0;
    double worstHz = 0.0;
    // Starting at bin 8, about 23 Hz, leaves out the zero-frequency component and its spread under
    // the window.
    for (std::size_t k = 8; k < m.size(); ++k) {
      // Bins no louder than the worst so far cannot change the result, so the harmonic check is
      // skipped for them.
      if (m[k] <= worst) continue;
      const double hz = k * binHz;
      const double harmonic = std::round(hz / f0);
      // The window's main lobe spans 4 bins either side of each harmonic.
      if (harmonic >= 1.0 && std::abs(hz - harmonic * f0) <= 6.0 * binHz) continue;
      worst = m[k];
      worstHz = hz;
    }
    EXPECT_LT(worst, limit) << "note " << note << " at " << worstHz << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Notes21To108, SawtoothFoldBack, ::testing::Values(21, 43, 65, 87));

TEST(WaveformOscillator, SawtoothHarmonicsFallAsOneOverK) {
  // One second of samples: 110 Hz and its multiples complete whole cycles.
  constexpr int kN = 48000;  // 110 Hz lands on bin 110
  WaveformOscillator oscillator(synthCollection(), 1);
  oscillator.setSampleRate(kRate);
  oscillator.setFrequency(110.0f);
  std::vector<float> x = render(oscillator, kN);
  // A direct projection at each harmonic, under the window.
  std::vector<double> w(kN);
  double windowSum = 0.0;
  for (int i = 0; i < kN; ++i) {
    const double t = 2.0 * kPi * i / kN;
    w[static_cast<std::size_t>(i)] =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    windowSum += w[static_cast<std::size_t>(i)];
  }
  auto amplitude = [&](int k) {
    std::complex<double> sum;
    for (int i = 0; i < kN; ++i) {
      sum += w[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)] *
             std::polar(1.0, -2.0 * kPi * k * 110.0 * i / kRate);
    }
    // The projection catches half of a real sine's amplitude, so it is doubled; a unit sine gives
    // 1, unlike in spectrum().
    return 2.0 * std::abs(sum) / windowSum;
  };
  const double a1 = amplitude(1);
  EXPECT_NEAR(a1, 2.0 / kPi, 0.01);
  for (int k = 2; k <= 40; ++k) {
    // A 1/k series lies 20 log10(k) dB below the fundamental: 6.02 dB at k = 2 and 32.04 dB at k =
    // 40. Comparing with the measured a1 keeps an overall level error out of this check.
    EXPECT_NEAR(20.0 * std::log10(amplitude(k) / a1), -20.0 * std::log10(k), 0.1) << "harmonic " << k;
  }
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
