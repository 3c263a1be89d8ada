// The reverb network: its topology seen from outside (first arrival, line
// lengths per rate, loss gains), the setters' ranges, width and mix, the wet
// level across sample rates, reset, and the real-time
// rules (no allocation, no poisoning, a tail that settles to exact zeros).
#include "music_dsp/dsp/reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "common_util/testing/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

struct Stereo {
  std::vector<float> left, right;
};

Stereo run(Reverb& reverb, const Stereo& in) {
  Stereo out;
  for (std::size_t i = 0; i < in.left.size(); ++i) {
    const auto y = reverb.process(in.left[i], in.right[i]);
    out.left.push_back(y.first);
    out.right.push_back(y.second);
  }
  return out;
}

Stereo noise(int n, unsigned seed = 7) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  Stereo s;
  for (int i = 0; i < n; ++i) {
    s.left.push_back(u(generator));
    s.right.push_back(u(generator));
  }
  return s;
}

Stereo silence(int n) { return {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)}; }

Reverb wetOnly(double fs = 48000.0) {
  Reverb reverb;
  reverb.setSampleRate(fs);
  reverb.setWetMix(1.0f);
  return reverb;
}

TEST(Reverb, WetMixZeroReturnsTheDryInputExactly) {
  Reverb reverb;
  reverb.setSampleRate(48000.0);
  reverb.setWetMix(0.0f);
  reverb.setModulationDepth(0.5f);
  reverb.setModulationRate(1.0f);
  const Stereo in = noise(6000);
  const Stereo out = run(reverb, in);
  EXPECT_EQ(out.left, in.left);
  EXPECT_EQ(out.right, in.right);
}

TEST(Reverb, LeftImpulseFirstReachesTheWetOutputAfterTheShortestLine) {
  // The table's 2027 samples at 44.1 kHz; other rates keep its 46 ms.
  for (double fs : {44100.0, 48000.0, 96000.0, 8000.0}) {
    Reverb reverb = wetOnly(fs);
    const int shortest = reverb.getLineLength(0);
    if (fs == 44100.0) {
      EXPECT_EQ(shortest, 2027);
    }
    // Within the next prime up, which at 8 kHz is a few samples.
    EXPECT_NEAR(shortest / fs, 2027.0 / 44100.0, 0.001) << fs;
    Stereo in = silence(shortest + 50);
    in.left[0] = 1.0f;
    const Stereo out = run(reverb, in);
    for (int i = 0; i < shortest; ++i) ASSERT_EQ(out.left[i], 0.0f) << fs << " " << i;
    EXPECT_NE(out.left[shortest], 0.0f) << fs;
  }
}

TEST(Reverb, ScaledLineLengthsArePrimeRisingAndBounded) {
  const std::vector<int>& table = defaultReverbNetworkSettings.delayLengths;
  EXPECT_EQ(Reverb::scaledLineLengths(table, 44100.0), table);
  for (double fs : {1.0, 8000.0, 22050.0, 192000.0, 768000.0, 1e9}) {
    const std::vector<int> lengths = Reverb::scaledLineLengths(table, fs);
    ASSERT_EQ(lengths.size(), table.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      bool prime = lengths[i] >= 2;
      for (int d = 2; d * d <= lengths[i]; ++d) prime = prime && lengths[i] % d != 0;
      EXPECT_TRUE(prime) << fs << " " << lengths[i];
      if (i > 0) {
        EXPECT_GT(lengths[i], lengths[i - 1]) << fs;
      }
      // A host's rate claims no more memory than 768 kHz would.
      EXPECT_LE(lengths[i], table[i] * 768000.0 / 44100.0 + 200.0) << fs;
    }
  }
}

TEST(Reverb, LossGainsFollowDecayTimeAndDamping) {
  Reverb reverb;
  reverb.setSampleRate(44100.0);
  // 60 dB in 3 s: each pass through line 0 (2027 samples) loses 60 * 2027 /
  // 132300 dB, and its shelf takes the rest of a 0.5 s decay above 3 kHz.
  EXPECT_NEAR(reverb.getFeedbackFilter(0).gain, 0.8996f, 1e-4f);
  const double dbLow = -60.0 * 4013 / (3.0 * 44100.0);
  const double dbHigh = -60.0 * 4013 / (0.5 * 44100.0);
  EXPECT_NEAR(reverb.getFeedbackFilter(11).gain, std::pow(10.0, dbLow / 20.0), 1e-6);
  EXPECT_NEAR(reverb.getFeedbackFilter(11).filter.getShelfFactor(),
              std::sqrt(std::pow(10.0, (dbHigh - dbLow) / 20.0)), 1e-6);

  // 3 kHz is already the corner, so damping 0.5 recomputes nothing.
  std::vector<float> before;
  for (int i = 0; i < kReverbLines; ++i)
    before.push_back(reverb.getFeedbackFilter(i).filter.getCoefficient());
  reverb.setDamping(0.5f);
  EXPECT_EQ(reverb.getDampingCutoffHz(), 3000.0f);
  for (int i = 0; i < kReverbLines; ++i) {
    EXPECT_EQ(reverb.getFeedbackFilter(i).filter.getCoefficient(), before[i]);
  }
  struct Case {
    float damping, cutoff;
  };
  for (const Case& c : {Case{0.0f, 12000.0f}, Case{1.0f, 750.0f}, Case{0.25f, 6000.0f}}) {
    reverb.setDamping(c.damping);
    EXPECT_FLOAT_EQ(reverb.getDampingCutoffHz(), c.cutoff);
  }
  reverb.setDecayTime(6.0f);
  EXPECT_NEAR(reverb.getFeedbackFilter(0).gain, std::pow(10.0, -3.0 * 2027 / (6.0 * 44100)), 1e-6);
  // Times that would make the loops grow are refused.
  for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
    reverb.setDecayTime(bad);
    EXPECT_EQ(reverb.getDecayTime(), 6.0f);
  }
}

TEST(Reverb, StereoWidthMonoUnchangedAndSideOnly) {
  const Stereo in = noise(8000);
  Reverb unchanged = wetOnly();
  const Stereo reference = run(unchanged, in);
  for (float width : {0.0f, 1.0f, 2.0f}) {
    Reverb reverb = wetOnly();
    reverb.setStereoWidth(width);
    const Stereo out = run(reverb, in);
    double energy = 0.0;
    for (std::size_t i = 0; i < in.left.size(); ++i) {
      energy += out.left[i] * out.left[i];
      if (width == 0.0f) {
        ASSERT_EQ(out.left[i], out.right[i]);
      } else if (width == 1.0f) {
        ASSERT_FLOAT_EQ(out.left[i], reference.left[i]);
      } else {
        ASSERT_EQ(out.left[i], -out.right[i]);
      }
    }
    EXPECT_GT(energy, 1.0) << width;
  }
}

TEST(Reverb, ModulationDepthAndRateReachTheFourModulatedLines) {
  Reverb reverb;
  reverb.setSampleRate(48000.0);
  // The stored rate starts at 0.01 Hz while the lines start still.
  reverb.setModulationRate(0.01f);
  EXPECT_EQ(reverb.getModulatedLine(0).getRateHz(), 0.0f);
  reverb.setModulationRate(2.0f);
  struct Case {
    float depth, centreMs;
  };
  for (const Case& c : {Case{1.0f, 2.0f}, Case{7.0f, 10.0f}, Case{-1.0f, 0.0f}}) {
    reverb.setModulationDepth(c.depth);
    for (int line = 0; line < kReverbLines; ++line) {
      const bool modulated = line % 3 == 0;
      const auto& m = reverb.getModulatedLine(line);
      // Centre and depth equal: the sweep runs from 0 to twice the centre.
      EXPECT_EQ(m.getDelayMs(), modulated ? c.centreMs : 0.0f) << line;
      EXPECT_EQ(m.getDepthMs(), modulated ? c.centreMs : 0.0f) << line;
      EXPECT_EQ(m.getRateHz(), modulated ? 2.0f : 0.0f) << line;
    }
  }
}

TEST(Reverb, TheWidestModulationSweepFitsTheLinesAtEveryRate) {
  for (double fs : {44100.0, 96000.0, 192000.0}) {
    Reverb reverb;
    reverb.setSampleRate(fs);
    reverb.setModulationDepth(5.0f);
    for (int line : Reverb::kModulatedLines) {
      const auto& m = reverb.getModulatedLine(line);
      // The sweep reaches centre plus depth; the storage holds one more sample.
      EXPECT_GE(m.getCapacity() - 1, m.getDelaySamples() + m.getDepthSamples()) << fs;
    }
  }
}

TEST(Reverb, WetFiltersShapeTheTailAndStayBelowNyquist) {
  const Stereo in = noise(9600);
  Reverb plain = wetOnly();
  Reverb filtered = wetOnly();
  filtered.setLowPassBypass(false);
  filtered.setLowPassFrequency(500.0f);
  filtered.setLowPassResonance(0.7071f);
  const Stereo a = run(plain, in);
  const Stereo b = run(filtered, in);
  // Sample-to-sample differences measure the high band: the low-pass removes
  // most of it.
  double da = 0.0, db = 0.0;
  for (std::size_t i = 1; i < a.left.size(); ++i) {
    da += std::pow(a.left[i] - a.left[i - 1], 2.0);
    db += std::pow(b.left[i] - b.left[i - 1], 2.0);
  }
  EXPECT_LT(db, 0.05 * da);
  EXPECT_FLOAT_EQ(filtered.getLowPassFilter().getResonance(), 1.0f / (2.0f * 0.7071f));

  Reverb low = wetOnly(16000.0);
  low.setLowPassBypass(false);
  low.setLowPassFrequency(30000.0f);
  EXPECT_LT(low.getLowPassFilter().getCutoffFrequency(), 8000.0f);
  for (float y : run(low, noise(4000)).left) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 100.0f);
}

TEST(Reverb, ResetThenSilenceGivesSilence) {
  Reverb reverb = wetOnly();
  reverb.setModulationDepth(0.5f);
  reverb.setModulationRate(3.0f);
  reverb.setLowPassBypass(false);
  reverb.setLowPassFrequency(4000.0f);
  reverb.setHighPassBypass(false);
  reverb.setHighPassFrequency(100.0f);
  run(reverb, noise(5000));
  reverb.reset();
  for (float y : run(reverb, silence(6000)).left) ASSERT_EQ(y, 0.0f);
}

// The wet level of a steady 100 Hz - 5 kHz tone complex, in dB, once the
// tail has built up: the same room must sound equally loud at every rate.
double toneComplexWetLevelDb(double fs, float damping, float decay) {
  Reverb reverb = wetOnly(fs);
  reverb.setDamping(damping);
  reverb.setDecayTime(decay);
  // Many tones average over the room's modes; each turns as a phasor.
  constexpr int kTones = 96;
  std::vector<std::complex<double>> tone(kTones), step(kTones);
  for (int k = 0; k < kTones; ++k) {
    const double f = 100.0 * std::pow(50.0, k / (kTones - 1.0));
    tone[k] = std::polar(0.01, 2.3 * k * k);
    step[k] = std::polar(1.0, 2.0 * M_PI * f / fs);
  }
  const int settle = static_cast<int>(std::min(0.6 * decay, 1.2) * fs);
  const int measured = static_cast<int>(0.4 * fs);
  double energy = 0.0;
  for (int i = 0; i < settle + measured; ++i) {
    double sum = 0.0;
    for (int k = 0; k < kTones; ++k) {
      sum += tone[k].imag();
      tone[k] *= step[k];
    }
    const auto x = static_cast<float>(sum);
    const auto y = reverb.process(x, -x);
    if (i >= settle) energy += y.first * y.first + y.second * y.second;
  }
  return 10.0 * std::log10(energy / measured);
}

TEST(Reverb, WetLevelHoldsAcrossSampleRates) {
  struct Setting {
    float damping, decay;
  };
  for (const Setting& s : {Setting{0.0f, 0.5f}, Setting{0.5f, 3.0f}, Setting{1.0f, 1.0f}}) {
    const double reference = toneComplexWetLevelDb(44100.0, s.damping, s.decay);
    for (double fs : {22050.0, 32000.0, 48000.0, 96000.0, 192000.0}) {
      const double level = toneComplexWetLevelDb(fs, s.damping, s.decay);
      EXPECT_NEAR(level, reference, 1.5)
          << "damping " << s.damping << ", decay " << s.decay << " s, " << fs << " Hz";
    }
  }
}

// A non-finite sample is heard only where it arrived, nothing is allocated,
// and a dying tail ends in exact zeros rather than lingering denormals.
TEST(Reverb, RealTimeRules) {
  Reverb reverb = wetOnly(8000.0);
  reverb.setDecayTime(0.5f);
  Stereo in = noise(800);
  in.left[100] = NAN;
  in.right[200] = INFINITY;
  float sink = 0.0f;
  kivo_test::AllocationCounter counter;
  for (std::size_t i = 0; i < in.left.size(); ++i)
    sink += reverb.process(in.left[i], in.right[i]).first;
  EXPECT_EQ(counter.stop(), 0u);
  EXPECT_TRUE(std::isnan(sink));
  // 8 s at a 0.5 s decay is far below the smallest float.
  const Stereo tail = run(reverb, silence(64000));
  for (std::size_t i = 0; i < tail.left.size(); ++i) {
    ASSERT_TRUE(std::isfinite(tail.left[i]) && std::isfinite(tail.right[i])) << i;
  }
  for (std::size_t i = tail.left.size() - 4000; i < tail.left.size(); ++i) {
    ASSERT_EQ(tail.left[i], 0.0f) << i;
    ASSERT_EQ(tail.right[i], 0.0f) << i;
  }
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
