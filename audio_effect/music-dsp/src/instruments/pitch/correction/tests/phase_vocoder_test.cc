#include "music_dsp/instruments/pitch/correction/phase_vocoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "music_dsp/dsp/fft.h"
#include "music_dsp/instruments/pitch/correction/phase_vocoder_stereo.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {
namespace {

// The angle between two phases, in [0, pi].
double phaseDistance(double a, double b) {
  return std::abs(std::remainder(a - b, 2.0 * M_PI));
}

// A phase the random generator can produce: in [0, 0.999 * 2 pi], on the
// 2 pi / 1000 grid.
bool isRandomPhase(float p) {
  const double steps = p / (2.0 * M_PI) * 1000.0;
  return p >= 0.0f && steps <= 999.0 + 1e-3 && std::abs(steps - std::round(steps)) < 1e-3;
}

TEST(PrincipalArgument, WrapsIntoThePrincipalRange) {
  const double pi = M_PI;
  struct Case {
    double x;
    double expected;  // up to a whole turn at +-pi
  };
  const Case cases[] = {{pi, pi},   {-pi, -pi}, {3 * pi, pi}, {-7 * pi, -pi},
                        {0.5, 0.5}, {-2.0, -2.0}, {2 * pi + 1.0, 1.0}, {-40.0, -40.0 + 12 * pi}};
  for (const auto& c : cases) {
    const float y = principalArgument(static_cast<float>(c.x));
    EXPECT_GE(y, -kPi) << c.x;
    EXPECT_LE(y, kPi) << c.x;
    EXPECT_LT(phaseDistance(y, c.expected), 2e-5) << c.x;
  }
  // Inside the range nothing moves but rounding.
  for (float x : {-3.0f, -1.0f, 0.0f, 0.25f, 3.0f}) EXPECT_NEAR(principalArgument(x), x, 1e-6f);
  // A phase advanced by a hop of 256 keeps its precision when wrapped (adding
  // pi before the remainder cost up to 3e-5 rad there).
  for (float x = -800.0f; x < 800.0f; x += 0.7731f) {
    const double exact = x - 2.0 * pi * std::floor((static_cast<double>(x) + pi) / (2.0 * pi));
    ASSERT_LT(phaseDistance(principalArgument(x), exact), 1e-6) << x;
  }
}

TEST(PhaseFunctions, FastArcTangentAndPolarFormKeepTheLibrarysAccuracy) {
  double worstAngle = 0.0, worstPart = 0.0;
  for (int i = 0; i < 20000; ++i) {
    const double angle = -M_PI + 2.0 * M_PI * i / 20000.0;
    const float m = 0.001f + static_cast<float>(i % 97);
    const auto x = static_cast<float>(m * std::cos(angle));
    const auto y = static_cast<float>(m * std::sin(angle));
    worstAngle = std::max(worstAngle, std::fabs(fastAtan2(y, x) - std::atan2(static_cast<double>(y), x)));
    const float p = static_cast<float>(2.0 * angle);  // two turns
    float sine = 0.0f, cosine = 0.0f;
    fastSinCos(p, sine, cosine);
    worstPart = std::max({worstPart, std::fabs(sine - std::sin(static_cast<double>(p))),
                          std::fabs(cosine - std::cos(static_cast<double>(p)))});
  }
  EXPECT_LT(worstAngle, 3e-7);
  EXPECT_LT(worstPart, 2e-7);
  // The axes, the origin and bins that are not numbers.
  EXPECT_EQ(fastAtan2(0.0f, 0.0f), 0.0f);
  EXPECT_NEAR(fastAtan2(1.0f, 0.0f), M_PI / 2, 1e-7);
  EXPECT_NEAR(fastAtan2(0.0f, -1.0f), M_PI, 1e-6);
  EXPECT_NEAR(fastAtan2(-1.0f, 0.0f), -M_PI / 2, 1e-7);
  const std::complex<float> bins[] = {{NAN, 1.0f}, {INFINITY, 0.0f}, {3e38f, 3e38f}, {0.0f, -2.0f}};
  float phases[4], magnitudes[4];
  analyseBins(bins, 4, phases, magnitudes);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(phases[k], 0.0f) << k;
    EXPECT_EQ(magnitudes[k], 0.0f) << k;
  }
  EXPECT_FLOAT_EQ(magnitudes[3], 2.0f);
  EXPECT_NEAR(phases[3], -M_PI / 2, 1e-7);
}

TEST(RandomPhase, LiesOnItsGridAndRepeatsWithItsSeed) {
  RandomPhase a(7), b(7), c(8);
  bool differs = false;
  for (int i = 0; i < 2000; ++i) {
    const float p = a();
    EXPECT_TRUE(isRandomPhase(p)) << p;
    EXPECT_EQ(p, b());
    differs |= p != c();
  }
  EXPECT_TRUE(differs);
}

TEST(BoundedMaxHeap, PopsLoudestFirstAndRefusesBeyondItsBounds) {
  using Heap = BoundedMaxHeap<PhaseVocoder::Element, PhaseVocoder::Less>;
  Heap heap(64);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> magnitude(0.0f, 1.0f);
  for (int i = 0; i < 64; ++i) heap.push({magnitude(rng), i, false});
  EXPECT_EQ(heap.error_flag, Heap::Error::NONE);
  heap.push({2.0f, 99, false});  // one beyond the capacity: dropped
  EXPECT_EQ(heap.error_flag, Heap::Error::FULL);
  float previous = 1.0f;
  for (int i = 0; i < 64; ++i) {
    const auto e = heap.top();
    EXPECT_NE(e.bin, 99);
    EXPECT_LE(e.magnitude, previous);
    previous = e.magnitude;
    heap.pop();
  }
  heap.clear();
  EXPECT_EQ(heap.error_flag, Heap::Error::NONE);
  heap.pop();
  EXPECT_EQ(heap.error_flag, Heap::Error::EMPTY);
  heap.clear();
  (void)heap.top();
  EXPECT_EQ(heap.error_flag, Heap::Error::EMPTY);
}

TEST(BoundedMaxHeap, PackedKeysRankAsTheElementsAndGiveThemBack) {
  // The vocoders' heaps hold one integer per element; wherever Less tells
  // two elements apart, their keys must rank the same way.
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> magnitude(1e-8f, 4.0f);
  std::uniform_int_distribution<int32_t> bin(0, 4096);
  const auto drawn = [&] {
    const float m = rng() % 4 == 0 ? 0.5f : magnitude(rng);  // ties too
    return StereoPhaseVocoder::Element{m, bin(rng), rng() % 2 == 0,
                                       static_cast<int32_t>(rng() % 2)};
  };
  const StereoPhaseVocoder::Less stereoLess;
  const PhaseVocoder::Less monoLess;
  for (int i = 0; i < 2000; ++i) {
    const auto a = drawn(), b = drawn();
    const auto ka = StereoPhaseVocoder::key(a), kb = StereoPhaseVocoder::key(b);
    if (stereoLess(a, b)) {
      EXPECT_LT(ka, kb) << i;
    }
    if (stereoLess(b, a)) {
      EXPECT_GT(ka, kb) << i;
    }
    const auto back = StereoPhaseVocoder::element(ka);
    EXPECT_TRUE(back.magnitude == a.magnitude && back.bin == a.bin &&
                back.fromPreviousFrame == a.fromPreviousFrame && back.channel == a.channel)
        << i;
    const PhaseVocoder::Element ma{a.magnitude, a.bin, a.fromPreviousFrame},
        mb{b.magnitude, b.bin, b.fromPreviousFrame};
    if (monoLess(ma, mb)) {
      EXPECT_LT(PhaseVocoder::key(ma), PhaseVocoder::key(mb)) << i;
    }
    const auto monoBack = PhaseVocoder::element(PhaseVocoder::key(ma));
    EXPECT_TRUE(monoBack.magnitude == ma.magnitude && monoBack.bin == ma.bin &&
                monoBack.fromPreviousFrame == ma.fromPreviousFrame)
        << i;
  }
}

TEST(BoundedMaxHeap, StereoOrderPutsTheCurrentFrameFirstAtEqualMagnitude) {
  using Heap = BoundedMaxHeap<StereoPhaseVocoder::Element, StereoPhaseVocoder::Less>;
  for (bool currentFirst : {false, true}) {
    Heap heap(8);
    const StereoPhaseVocoder::Element previous{0.5f, 1, true, 0}, current{0.5f, 2, false, 1};
    heap.push(currentFirst ? current : previous);
    heap.push(currentFirst ? previous : current);
    heap.push({0.25f, 3, false, 0});
    EXPECT_EQ(heap.top().bin, 2);
    heap.pop();
    EXPECT_EQ(heap.top().bin, 1);
  }
}

// Frames of a stationary sinusoid at the centre of bin k, analysed with a
// Hann window every `hop` samples.
struct Analysis {
  std::vector<std::vector<float>> phases, magnitudes;
};
Analysis analyseSine(int n, int hop, double bin, int frames) {
  DSP::FFT<float> fft;
  fft.init(n);
  std::vector<float> frame(n);
  std::vector<std::complex<float>> spectrum(n / 2 + 1);
  Analysis a;
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < n; ++i) {
      const double w = 0.5 * (1.0 - std::cos(2.0 * M_PI * i / n));
      frame[i] = static_cast<float>(w * std::cos(2.0 * M_PI * bin * (f * hop + i) / n + 0.3));
    }
    fft.forwardReal(frame.data(), spectrum.data());
    a.phases.emplace_back();
    a.magnitudes.emplace_back();
    for (const auto& c : spectrum) {
      a.phases.back().push_back(std::arg(c));
      a.magnitudes.back().push_back(std::abs(c));
    }
  }
  return a;
}

TEST(PhaseVocoderDriver, FirstFrameKeepsItsPhasesAndAStationaryBinAdvancesByItsFrequency) {
  constexpr int kN = 2048, kHop = 256, kBin = 40, kBins = kN / 2 + 1;
  const Analysis a = analyseSine(kN, kHop, kBin, 6);
  PhaseVocoderDriver driver(1e-5f, kTwoPi / kN, kBins);
  std::vector<std::vector<float>> out(6, std::vector<float>(kBins));
  for (int f = 0; f < 6; ++f) {
    ASSERT_TRUE(driver.process(kHop, kHop, a.phases[f], a.magnitudes[f], out[f]));
  }
  EXPECT_EQ(out[0], a.phases[0]);
  const double advance = 2.0 * M_PI * kBin * kHop / kN;
  for (int f = 1; f < 6; ++f) {
    // The peak and its two neighbours (the Hann main lobe) move together.
    for (int k = kBin - 1; k <= kBin + 1; ++k) {
      EXPECT_LT(phaseDistance(out[f][k] - out[f - 1][k], advance), 1e-3) << f << " " << k;
    }
  }

  // After a reset the next frame keeps its analysis phases again.
  driver.reset();
  std::vector<float> again(kBins);
  driver.process(kHop, kHop, a.phases[3], a.magnitudes[3], again);
  EXPECT_EQ(again, a.phases[3]);
}

TEST(PhaseVocoderDriver, LoudestBinLeadsAndQuietBinsGetRandomPhases) {
  constexpr int kBins = 16;
  constexpr float kOmega = kTwoPi / 30.0f, kHop = 4.0f;
  std::vector<float> magnitudes(kBins, 0.0f), phases(kBins, 0.0f), out(kBins);
  magnitudes[8] = 1.0f;
  magnitudes[7] = magnitudes[9] = 0.5f;
  magnitudes[3] = 1e-5f;        // exactly at the threshold: insignificant
  magnitudes[12] = 1.0001e-5f;  // just above it: tracked
  PhaseVocoderDriver driver(1e-5f, kOmega, kBins);
  driver.process(kHop, kHop, phases, magnitudes, out);

  // Every bin's phase moved well off its nominal advance, so time
  // integration and propagation across frequency give different answers.
  for (int k = 0; k < kBins; ++k) phases[k] = principalArgument(kOmega * k * kHop + 0.1f * k);
  driver.process(kHop, kHop, phases, magnitudes, out);
  const float peak = principalArgument(0.0f + kHop * instantaneousFrequency(
                                                         8 * kOmega, kHop, phases[8] - 0.0f));
  EXPECT_NEAR(out[8], peak, 1e-6f);
  for (int m : {7, 9}) {
    EXPECT_NEAR(out[m], principalArgument(out[8] + (phases[m] - phases[8])), 1e-6f) << m;
  }
  EXPECT_TRUE(isRandomPhase(out[3])) << out[3];
  EXPECT_NEAR(out[12], principalArgument(kHop * instantaneousFrequency(12 * kOmega, kHop,
                                                                       phases[12])),
              1e-6f);
  for (int k : {0, 1, 5, 15}) EXPECT_TRUE(isRandomPhase(out[k])) << k;
}

TEST(PhaseVocoderDriver, BinsBelowTheLockingLevelAdvanceByTheirOwnFrequency) {
  // A loud peak at bin 8 over a floor 80 dB down everywhere: the peak and
  // the bins beside it lock as before; the floor further out no longer
  // takes its phases along a chain from the peak in loudest-first order
  // (which made every bin of a recording's noise floor go through the
  // heap), each of its bins advances by its own frequency. The stereo
  // vocoder's floor does the same in the louder channel, the other keeping
  // the channels' phase difference.
  constexpr int kBins = 24;
  // A synthesis hop other than the analysis hop, as in any transposition:
  // only then do the two ways to a phase give different answers.
  constexpr float kOmega = kTwoPi / 46.0f, kHop = 4.0f, kOutHop = 6.0f;
  std::vector<float> magnitudes(kBins, 1e-4f), phases(kBins, 0.0f), out(kBins);
  magnitudes[8] = 1.0f;
  magnitudes[7] = magnitudes[9] = 0.5f;
  const auto advanced = [&](int k, float previousOutput) {
    return principalArgument(previousOutput +
                             kOutHop * instantaneousFrequency(k * kOmega, kHop, phases[k]));
  };

  PhaseVocoderDriver mono(1e-5f, kOmega, kBins);
  mono.process(kHop, kOutHop, phases, magnitudes, out);
  for (int k = 0; k < kBins; ++k) phases[k] = principalArgument(kOmega * k * kHop + 0.1f * k);
  mono.process(kHop, kOutHop, phases, magnitudes, out);
  EXPECT_NEAR(out[8], advanced(8, 0.0f), 1e-6f);
  for (int m : {6, 7, 9, 10}) {
    const int from = m < 8 ? m + 1 : m - 1;
    EXPECT_NEAR(out[m], principalArgument(out[from] + (phases[m] - phases[from])), 1e-6f) << m;
  }
  for (int k : {0, 3, 12, 20, 23}) EXPECT_NEAR(out[k], advanced(k, 0.0f), 1e-6f) << k;

  StereoPhaseVocoderDriver stereo(1e-5f, kOmega, kBins);
  std::vector<float> rightMagnitudes(magnitudes), rightPhases(kBins, 0.0f), left(kBins),
      right(kBins);
  for (float& m : rightMagnitudes) m *= 0.5f;
  std::vector<float> zeros(kBins, 0.0f);
  stereo.process(kHop, kHop, zeros, magnitudes, zeros, rightMagnitudes, left, right);
  for (int k = 0; k < kBins; ++k) rightPhases[k] = principalArgument(phases[k] + 0.3f);
  stereo.process(kHop, kOutHop, phases, magnitudes, rightPhases, rightMagnitudes, left, right);
  for (int k : {0, 3, 12, 20, 23}) {
    EXPECT_NEAR(left[k], advanced(k, 0.0f), 1e-6f) << k;
    EXPECT_NEAR(phaseDistance(right[k], left[k] + 0.3f), 0.0, 1e-5) << k;
  }
}

TEST(PhaseVocoderDriver, SilenceGetsRandomPhasesAndShortViewsAreRefused) {
  constexpr int kBins = 64;
  std::vector<float> zeros(kBins, 0.0f), out(kBins, -1.0f);
  PhaseVocoderDriver driver(1e-5f, kTwoPi / 126.0f, kBins);
  driver.seedRandomPhases(11);
  driver.process(64.0f, 64.0f, zeros, zeros, out);
  driver.process(64.0f, 64.0f, zeros, zeros, out);
  bool differ = false;
  for (float p : out) {
    EXPECT_TRUE(isRandomPhase(p)) << p;
    differ |= p != out[0];
  }
  EXPECT_TRUE(differ);

  const std::vector<float> shortView(kBins - 1, 0.0f);
  std::vector<float> untouched(kBins, -1.0f);
  EXPECT_FALSE(driver.process(64.0f, 64.0f, shortView, zeros, untouched));
  EXPECT_EQ(untouched, std::vector<float>(kBins, -1.0f));
  EXPECT_THROW(PhaseVocoderDriver(1e-5f, 0.1f, 0), std::invalid_argument);
}

TEST(StereoPhaseVocoderDriver, KeepsTheInterChannelPhaseOfTheLouderChannel) {
  constexpr int kBins = 16;
  constexpr float kOmega = kTwoPi / 30.0f, kHop = 4.0f;
  std::vector<float> lm(kBins, 0.0f), rm(kBins, 0.0f), lp(kBins, 0.0f), rp(kBins, 0.0f);
  lm[5] = 1.0f;   // louder on the left ...
  rm[5] = 0.25f;  // ... than on the right
  std::vector<float> lo(kBins), ro(kBins);
  StereoPhaseVocoderDriver driver(1e-5f, kOmega, kBins);
  driver.process(kHop, kHop, lp, lm, rp, rm, lo, ro);
  EXPECT_EQ(lo, lp);
  EXPECT_EQ(ro, rp);

  for (int k = 0; k < kBins; ++k) {
    lp[k] = principalArgument(kOmega * k * kHop + 0.2f);
    rp[k] = principalArgument(lp[k] + 1.0f);  // the right lags by a radian
  }
  driver.process(kHop, kHop, lp, lm, rp, rm, lo, ro);
  EXPECT_NEAR(lo[5], principalArgument(kHop * instantaneousFrequency(5 * kOmega, kHop, lp[5])),
              1e-6f);
  EXPECT_NEAR(ro[5], principalArgument(lo[5] + (rp[5] - lp[5])), 1e-6f);
  EXPECT_LT(phaseDistance(ro[5] - lo[5], 1.0), 1e-5);
}

TEST(StereoPhaseVocoderDriver, EqualChannelsKeepTheirLoudestComponentTogether) {
  constexpr int kN = 1024, kHop = 128, kBins = kN / 2 + 1, kPeak = 17;
  const Analysis a = analyseSine(kN, kHop, 17.3, 5);
  StereoPhaseVocoderDriver driver(1e-5f, kTwoPi / kN, kBins);
  std::vector<float> lo(kBins), ro(kBins);
  for (int f = 0; f < 5; ++f) {
    // Transposed by 1.25: the analysis hop is the synthesis hop / 1.25.
    driver.process(kHop / 1.25f, kHop, a.phases[f], a.magnitudes[f], a.phases[f],
                   a.magnitudes[f], lo, ro);
    // Weaker bins may be reached by other paths in the two channels.
    for (int k = kPeak - 1; k <= kPeak + 1; ++k) {
      EXPECT_LT(phaseDistance(lo[k], ro[k]), 1e-5) << f << " " << k;
    }
  }
}

}  // namespace
}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
