/*
 * Tests the waveshaper from its single curves up to the whole stereo processor. Names and curves
 * are checked first, then the oversampled stage with an identity function, which leaves only the
 * filters to measure. The processor is run with oversampling off when one input must map to one
 * known output, and with it on for filter state, allocations and aliasing. The curves are also
 * compared with ffmpeg's soft clipper when that tool is available, and speech joins the test ramp
 * when espeak is.
 */
#include "music_dsp/dsp/distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "../../processors/tests/audio_tool_files.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

TEST(WaveshaperNames, BothWaysWithTheirFallbacks) {
  // L3 and Decimate both parse to value 12, but value 12 and beyond print as Decimate.
  EXPECT_EQ(waveshaperTypeFromString("L3"), WaveshaperType::Decimate);
  EXPECT_EQ(static_cast<int>(waveshaperTypeFromString("L3")), 12);
  EXPECT_EQ(waveshaperTypeFromString("Decimate"), WaveshaperType::Decimate);
  EXPECT_EQ(waveshaperTypeToString(static_cast<WaveshaperType>(13)), "Decimate");
  // The first twelve types must survive the trip to a name and back, so a duplicated or misspelled
  // name fails here.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(static_cast<int>(
                  waveshaperTypeFromString(waveshaperTypeToString(static_cast<WaveshaperType>(i)))),
              i);
  }
  // An unknown factor name ends at the largest factor, value 3, and an out-of-range value prints
  // as X32.
  EXPECT_EQ(static_cast<int>(oversamplingFactorFromString("X64")), 3);
  EXPECT_EQ(oversamplingFactorFromString("X16"), OversamplingFactor::X16);
  EXPECT_EQ(oversamplingFactorToString(static_cast<OversamplingFactor>(5)), "X32");
  EXPECT_EQ(oversamplingFactorToString(OversamplingFactor::None), "None");
}

TEST(SigmoidCurve, CurvesAtOneAndTheParametricFamily) {
  struct Case {
    int type;
    float v;
    float expected;
  };
  // Type 0 gives 2/3 at 1, as v - v^3 / 3 does, and the same at 7, so it stays flat beyond 1. Type
  // 4 gives 1 / (1 + 1) = 0.5 and type 5 gives 1 / sqrt(1 + 1) = 0.7071. Types 2 and 3 level off
  // at 1, and the unknown type 9 returns its input.
  const Case cases[] = {{0, 1.0f, 2.0f / 3.0f}, {0, 7.0f, 2.0f / 3.0f},  {0, -3.0f, -2.0f / 3.0f},
                        {4, 1.0f, 0.5f},        {5, 1.0f, 0.70710678f}, {1, 1.0f, std::tanh(1.0f)},
                        {2, 1e6f, 1.0f},        {3, 1e6f, 1.0f},         {9, 0.3f, 0.3f}};
  for (const auto& c : cases) {
    EXPECT_NEAR(SigmoidCurve(c.type).evaluate(c.v), c.expected, 1e-6f) << c.type << " " << c.v;
  }
  // The parametric curve must coincide with type 4 at exponent 1 and with type 5 at exponent 2, on
  // both sides of zero.
  SigmoidCurve parametric(SigmoidCurve::kParametric), l1(4), l2(5);
  for (float v = -3.0f; v <= 3.0f; v += 0.25f) {
    parametric.setExponent(1.0f);
    ASSERT_NEAR(parametric.evaluate(v), l1.evaluate(v), 1e-6f);
    parametric.setExponent(2.0f);
    ASSERT_NEAR(parametric.evaluate(v), l2.evaluate(v), 1e-6f);
  }
  // Exponents under 1 are raised to 1.
  parametric.setExponent(0.5f);
  EXPECT_EQ(parametric.getExponent(), 1.0f);
}

// The complex gain of the first (order + 1) / 2 sections at w radians per
// sample, times the design gain.
std::complex<double> designResponse(const OversampledNonlinearity& stage, double w) {
  std::complex<double> h = stage.getGain();
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  for (int s = 0; s < (stage.getOrder() + 1) / 2; ++s) {
    const auto& b = stage.getNumeratorSets()[static_cast<std::size_t>(s)];
    const auto& a = stage.getDenominatorSets()[static_cast<std::size_t>(s)];
    // The denominator's first coefficient is taken as 1 here, so the sets must be normalised by
    // it.
    h *= (static_cast<double>(b[0]) + static_cast<double>(b[1]) * z1 + static_cast<double>(b[2]) * z2) /
         (1.0 + static_cast<double>(a[1]) * z1 + static_cast<double>(a[2]) * z2);
  }
  return h;
}

TEST(OversampledNonlinearity, IdentityPassesASineWithTheDesignsGainAndPhase) {
  for (int factor : {8, 16, 32}) {
    SCOPED_TRACE(factor);
    // With an identity function any change to the sine comes from the filters, which can be
    // predicted from their coefficients.
    OversampledNonlinearity stage([](float v) { return v; });
    stage.setFactor(factor);
    // The coefficients are applied after the factor is chosen and before the first sample, so the
    // stage runs the design that designResponse reads.
    stage.applyCoefficients();
    const double rate = 48000.0, f = 100.0;
    const double w = 2.0 * M_PI * f / rate;
    // Up and down chains in series at the high rate.
    const auto h = std::pow(designResponse(stage, w / factor), 2);
    double worst = 0.0;
    for (int n = 0; n < 9600; ++n) {
      const float y = stage.process(static_cast<float>(std::sin(w * n)));
      // The first 100 ms are left out so that the filters' start-up transient does not count as
      // error. The remaining 4800 samples hold ten whole periods of the 100 Hz sine.
      if (n < 4800) continue;
      const double expected = std::abs(h) * std::sin(w * n + std::arg(h));
      worst = std::max(worst, std::fabs(y - expected));
    }
    EXPECT_LT(worst, 2e-3);
    // The sine leaves energy in the filter states. If reset missed some of it, zeros fed in
    // afterwards would still ring.
    stage.reset();
    float silence = 1.0f;
    for (int n = 0; n < 16; ++n) silence = stage.process(0.0f);
    EXPECT_NEAR(silence, 0.0f, 1e-5f);
  }
  OversampledNonlinearity stage([](float v) { return v; });
  EXPECT_EQ(stage.getFactor(), 8);
  EXPECT_FLOAT_EQ(stage.getGain(), 0.0014106993f);
  EXPECT_EQ(stage.getOrder(), 12);
  // A factor without a design throws, and the message text is pinned as well as the exception
  // type.
  try {
    stage.setFactor(4);
    FAIL() << "no throw";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid map<K, T> key");
  }
  // Factor 0 is accepted but mutes the stage instead of passing the input through, so a caller
  // that wants no oversampling has to go round it.
  stage.setFactor(0);
  EXPECT_EQ(stage.process(0.7f), 0.0f);
}

TEST(Distortion, ModesAtTheirEdges) {
  struct Case {
    WaveshaperType mode;
    float amount;
    float in;
    float out;
  };
  // At amount 1 the hard clip drives 0.1 up to full scale. The dead-zone values fit a zone of 0.36
  // with the rest stretched back to 1: (0.68 - 0.36) / 0.64 = 0.5. The triangle reflects at 1, so
  // 1.5 becomes 2 - 1.5 = 0.5. BitCrush at amount 1 rounds to whole numbers, with halves going
  // away from zero.
  const Case cases[] = {{WaveshaperType::HardClip, 1.0f, 0.1f, 1.0f},
                        {WaveshaperType::HardClip, 0.0f, -3.0f, -1.0f},
                        {WaveshaperType::DeadZone, 1.0f, 0.3f, 0.0f},
                        {WaveshaperType::DeadZone, 1.0f, 0.68f, 0.5f},
                        {WaveshaperType::DeadZone, 1.0f, 1.2f, 1.0f},
                        {WaveshaperType::DeadZone, 1.0f, -0.68f, -0.5f},
                        {WaveshaperType::FoldBackTriangle, 0.0f, 0.0f, 0.0f},
                        {WaveshaperType::FoldBackTriangle, 0.0f, 0.5f, 0.5f},
                        {WaveshaperType::FoldBackTriangle, 0.0f, 1.0f, 1.0f},
                        {WaveshaperType::FoldBackTriangle, 0.0f, 1.5f, 0.5f},
                        {WaveshaperType::FoldBackTriangle, 0.0f, -1.5f, -0.5f},
                        {WaveshaperType::FoldBackSine, 0.0f, 1.0f, std::sin(1.0f)},
                        {WaveshaperType::BitCrush, 1.0f, 0.3f, 0.0f},
                        {WaveshaperType::BitCrush, 1.0f, 0.5f, 1.0f},
                        {WaveshaperType::BitCrush, 1.0f, -0.5f, -1.0f}};
  for (const auto& c : cases) {
    Distortion distortion(c.mode);
    // Without oversampling the first output already belongs to the first input, with no filter
    // delay or transient in between.
    distortion.setOversampling(0);
    distortion.setAmount(c.amount);
    EXPECT_NEAR(distortion.processStereo(c.in, 0.0f).first, c.out, 1e-6f)
        << waveshaperTypeToString(c.mode) << " " << c.in;
  }
  Distortion fresh(WaveshaperType::BitCrush);
  EXPECT_FLOAT_EQ(fresh.getBitCrushStep(), 1.0f / 2048.0f);
  // Moving the amount away and back does not restore the initial step: setAmount(0) gives 1/64,
  // while a new object starts at 1/2048.
  fresh.setAmount(1.0f);
  fresh.setAmount(0.0f);
  EXPECT_FLOAT_EQ(fresh.getBitCrushStep(), 1.0f / 64.0f);
}

TEST(Distortion, DecimateHoldsOneSamplePerChannel) {
  Distortion distortion(WaveshaperType::Decimate);
  distortion.setAmount(1.0f);
  EXPECT_EQ(distortion.getDecimateFactor(), 128);
  distortion.reset();
  for (int i = 0; i < 300; ++i) {
    const auto y = distortion.processStereo(0.001f * i, -0.002f * i);
    // One input is held for 128 outputs: 0 to 127 repeat sample 0, 128 to 255 repeat sample 128,
    // and so on. The channels ramp with different slopes and signs, so a shared hold value would
    // show.
    const int captured = i < 128 ? 0 : (i < 256 ? 128 : 256);
    ASSERT_FLOAT_EQ(y.first, 0.001f * captured) << i;
    ASSERT_FLOAT_EQ(y.second, -0.002f * captured) << i;
  }
}

TEST(Distortion, BlendOutputGainAndBadSamples) {
  Distortion distortion(WaveshaperType::HardClip);
  distortion.setAmount(1.0f);
  // Wetness 0 leaves only the dry signal, but the output gain still applies to it: 0.8 * 0.5 =
  // 0.4. The wet path would have clipped both samples.
  distortion.setWetness(0.0f);
  distortion.setOutputGain(0.5f);
  const auto y = distortion.processStereo(0.8f, -0.4f);
  EXPECT_FLOAT_EQ(y.first, 0.4f);
  EXPECT_FLOAT_EQ(y.second, -0.2f);

  Distortion oversampled(WaveshaperType::Tanh);
  oversampled.setOversampling(1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto bad = oversampled.processStereo(nan, std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isfinite(bad.first) && std::isfinite(bad.second));
  // Recursive filters would keep a NaN in their state for good, so the samples after the bad one
  // must be finite too.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(std::isfinite(oversampled.processStereo(0.5f, 0.5f).first));
}

TEST(Distortion, ChangingTheOversamplingAllocatesNothing) {
  Distortion distortion(WaveshaperType::Tanh);
  // One sample runs before counting starts, so set-up work on first use would not be counted.
  distortion.processStereo(0.1f, 0.1f);
  kivo_test::AllocationCounter counter;
  for (int choice : {0, 1, 2, 3, 1}) {
    distortion.setOversampling(choice);
    for (int i = 0; i < 32; ++i) distortion.processStereo(0.3f, -0.3f);
  }
  EXPECT_EQ(counter.stop(), 0u);
}

std::vector<float> shapeAll(WaveshaperType mode, const std::vector<float>& x) {
  // A new processor per call keeps state from one signal out of the next. The amount stays at its
  // default, which must mean no extra drive for the ffmpeg comparison to hold.
  Distortion distortion(mode);
  distortion.setOversampling(0);
  std::vector<float> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = distortion.processStereo(x[i], 0.0f).first;
  return y;
}

TEST(Distortion, CurvesMatchFfmpegSoftClipping) {
  if (!Testing::toolAvailable("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  std::vector<std::vector<float>> inputs;
  std::vector<float> ramp(8001);
  // Covers -4 to 4 in steps of 0.001, through the bend of the curves and well into their flat
  // ends.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = -4.0f + 0.001f * static_cast<float>(i);
  inputs.push_back(ramp);
  if (kivo_test::EspeakAvailable()) {
    const auto speech = kivo_test::Speak("Soft clipping of a driven voice.", "distortion.wav");
    if (speech.readable) {
      std::vector<float> driven(speech.samples);
      // Speech at its normal level would stay mostly in the nearly linear part of the curves.
      for (float& v : driven) v *= 4.0f;
      inputs.push_back(driven);
    }
  }
  struct Case {
    WaveshaperType mode;
    const char* type;
  };
  for (const Case c : {Case{WaveshaperType::Tanh, "tanh"}, Case{WaveshaperType::HardClip, "hard"},
                       Case{WaveshaperType::L2, "alg"}}) {
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      SCOPED_TRACE(std::string(c.type) + (k == 0 ? " ramp" : " speech"));
      const std::string in = kivo_test::ScratchFile("softclip_in.wav");
      const std::string out = kivo_test::ScratchFile("softclip_out.wav");
      ASSERT_TRUE(Testing::writeFloatWav(in, {inputs[k]}, 48000));
      // Float files on both sides keep samples beyond 1 and avoid integer rounding, which a 1e-6
      // limit could not absorb. Here oversample=1 matches the processor's oversampling being off.
      ASSERT_TRUE(Testing::runQuietly("ffmpeg -y -i '" + in + "' -af asoftclip=type=" + c.type +
                                      ":oversample=1 -c:a pcm_f32le '" + out + "'"));
      const auto theirs = Testing::readWavChannels(out);
      ASSERT_EQ(theirs.size(), 1u);
      ASSERT_EQ(theirs[0].size(), inputs[k].size());
      const auto ours = shapeAll(c.mode, inputs[k]);
      double worst = 0.0;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(ours[i]) - theirs[0][i]));
      }
      EXPECT_LE(worst, 1e-6);
    }
  }
}

// Energy of the bins at multiples of 1 kHz that are not harmonics of
// 5 kHz, relative to the harmonics, in dB. A 5 kHz tone at 48 kHz repeats
// every 48 samples, so everything it and its folded products hold lies on
// those bins.
double aliasToHarmonicDb(const std::vector<float>& y) {
  double alias = 0.0, harmonic = 0.0;
  // Only bins 5 and 15 count as harmonics, since symmetric clipping makes odd ones only. The 35
  // kHz harmonic, for example, folds to 48 - 35 = 13 kHz and counts as alias. The length of y must
  // be a multiple of 48, or energy leaks between bins.
  for (int k = 1; k <= 24; ++k) {
    std::complex<double> sum = 0.0, phasor = 1.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * k * 1000.0 / 48000.0);
    for (float v : y) {
      sum += static_cast<double>(v) * phasor;
      phasor *= step;
    }
    (k % 5 == 0 && (k / 5) % 2 == 1 ? harmonic : alias) += std::norm(sum);
  }
  return 10.0 * std::log10(alias / harmonic);
}

TEST(Distortion, OversamplingLowersTheAliasesOfAHardClippedTone) {
  // Both lengths are 100 periods of the 48-sample pattern, so the measured part starts and ends on
  // a whole period.
  const int settle = 4800, length = 4800;
  std::vector<float> tone(settle + length);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 2.0f * static_cast<float>(std::sin(2.0 * M_PI * 5000.0 * i / 48000.0));
  }
  double measured[4] = {};
  for (int choice = 0; choice < 4; ++choice) {
    Distortion distortion(WaveshaperType::HardClip);
    distortion.setOversampling(choice);
    std::vector<float> y;
    for (std::size_t i = 0; i < tone.size(); ++i) {
      const float v = distortion.processStereo(tone[i], 0.0f).first;
      if (i >= static_cast<std::size_t>(settle)) y.push_back(v);
    }
    measured[choice] = aliasToHarmonicDb(y);
  }
  EXPECT_NEAR(measured[0], -25.0, 2.0);
  // Only the X8 result has a limit relative to no oversampling; the larger factors are just
  // printed.
  EXPECT_LE(measured[1], measured[0] - 30.0);
  // Stays 0 in the printout when ffmpeg is missing or fails. The figure is for comparison and is
  // not asserted.
  double ffmpeg = 0.0;
  if (Testing::toolAvailable("ffmpeg")) {
    const std::string in = kivo_test::ScratchFile("alias_in.wav");
    const std::string out = kivo_test::ScratchFile("alias_out.wav");
    if (Testing::writeFloatWav(in, {tone}, 48000) &&
        Testing::runQuietly("ffmpeg -y -i '" + in +
                            "' -af asoftclip=type=hard:oversample=8 -c:a pcm_f32le '" + out + "'")) {
      const auto theirs = Testing::readWavChannels(out);
      if (!theirs.empty() && theirs[0].size() == tone.size()) {
        ffmpeg = aliasToHarmonicDb(std::vector<float>(theirs[0].begin() + settle, theirs[0].end()));
      }
    }
  }
  std::printf("aliases below harmonics: none %.1f, X8 %.1f, X16 %.1f, X32 %.1f, "
              "asoftclip oversample=8 %.1f dB\n",
              measured[0], measured[1], measured[2], measured[3], ffmpeg);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
