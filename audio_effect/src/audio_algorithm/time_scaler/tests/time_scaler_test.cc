#include "audio_effect/src/audio_algorithm/time_scaler/time_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "audio_effect/src/audio_algorithm/time_scaler/tests/signal_measures.h"

namespace ostrel {
namespace {

constexpr size_t kHop = TimeScaler::kAnalysisHop;

// Runs the whole of x (a multiple of the hop) through one scaler.
std::vector<float> Stretch(TimeScaler& scaler, const std::vector<float>& x) {
  std::vector<float> out;
  std::vector<float> hop(4096);
  for (size_t offset = 0; offset + kHop <= x.size(); offset += kHop) {
    const uint64_t written =
        scaler.process(kivocore::span<const float>(x.data() + offset, kHop), hop);
    out.insert(out.end(), hop.begin(), hop.begin() + static_cast<std::ptrdiff_t>(written));
  }
  return out;
}

TEST(TimeScalerMathTest, FastAtan2StaysWithinItsErrorAndDefinesTheOrigin) {
  EXPECT_EQ(fastAtan2(0.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(fastAtan2(1.0f, 0.0f), 1.5707963f);
  EXPECT_FLOAT_EQ(fastAtan2(-1.0f, 0.0f), -1.5707963f);
  double worst = 0.0;
  for (int i = 0; i < 720; ++i) {
    const double angle = -M_PI + (i + 0.5) * M_PI / 360.0;
    const float y = static_cast<float>(std::sin(angle)), x = static_cast<float>(std::cos(angle));
    worst = std::max(worst, static_cast<double>(std::fabs(fastAtan2(y, x) - std::atan2(y, x))));
  }
  EXPECT_LT(worst, 0.0050);
}

// The vectorised conversion gives fastAtan2's angle and the magnitude, bit for
// bit, on every side of the axes and at the origin.
TEST(TimeScalerMathTest, ToPolarAgreesWithFastAtan2) {
  std::vector<float> re, im;
  for (const float x : {0.0f, -0.0f, 1.0f, -1.0f, 0.3f, -2.5f, 1e-20f}) {
    for (const float y : {0.0f, -0.0f, 1.0f, -1.0f, 0.3f, -2.5f, 7.0f}) {
      re.push_back(x);
      im.push_back(y);
    }
  }
  using Form = void (*)(kivocore::span<const float>, kivocore::span<const float>,
                        kivocore::span<float>, kivocore::span<float>);
  std::vector<std::pair<const char*, Form>> forms = {{"plain", toPolar}};
#if defined(__SSE2__)
  forms.push_back({"SSE2", toPolar_SSE2});
#endif
  for (const auto& [name, form] : forms) {
    std::vector<float> mag(re.size()), angle(re.size());
    form(re, im, mag, angle);
    for (size_t k = 0; k < re.size(); ++k) {
      EXPECT_EQ(angle[k], fastAtan2(im[k], re[k])) << name << ": " << re[k] << " + i " << im[k];
      EXPECT_EQ(mag[k], std::sqrt(im[k] * im[k] + re[k] * re[k]))
          << name << ": " << re[k] << " + i " << im[k];
    }
  }
}

// The SSE2 rotation gives the plain one's values, on lengths with and without
// a ragged tail and phases that need wrapping.
TEST(TimeScalerMathTest, RotateBinsFormsAgree) {
#if defined(__SSE2__)
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> angle(-40.0f, 40.0f), value(-3.0f, 3.0f);
  for (const size_t n : {1u, 4u, 7u, 2049u}) {
    std::vector<float> phase(n), rotation(n), cosine(n), sine(n), re(n), im(n);
    for (size_t b = 0; b < n; ++b) {
      phase[b] = angle(rng);
      rotation[b] = angle(rng);
      cosine[b] = std::cos(rotation[b]);
      sine[b] = std::sin(rotation[b]);
      re[b] = value(rng);
      im[b] = value(rng);
    }
    std::vector<float> synthPlain(n), rePlain = re, imPlain = im;
    std::vector<float> synthFast(n), reFast = re, imFast = im;
    rotateBins(phase, rotation, cosine, sine, synthPlain, rePlain, imPlain);
    rotateBins_SSE2(phase, rotation, cosine, sine, synthFast, reFast, imFast);
    EXPECT_EQ(synthFast, synthPlain) << n;
    EXPECT_EQ(reFast, rePlain) << n;
    EXPECT_EQ(imFast, imPlain) << n;
  }
#else
  GTEST_SKIP() << "no SSE2 form on this machine";
#endif
}

// The SSE2 peak rotations give the plain ones' values, each in [-pi, pi], for
// counts with and without a ragged tail, at stretching and squeezing hops.
TEST(TimeScalerMathTest, PeakRotationsFormsAgree) {
#if defined(__SSE2__)
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> angle(-3.2f, 3.2f);
  std::uniform_int_distribution<int> bin(0, 4096);
  for (const size_t n : {1u, 4u, 7u, 403u}) {
    std::vector<float> bins(n), phase(n), prevPhase(n), prevSynth(n);
    for (size_t k = 0; k < n; ++k) {
      bins[k] = static_cast<float>(bin(rng));
      phase[k] = angle(rng);
      prevPhase[k] = angle(rng);
      prevSynth[k] = angle(rng);
    }
    const PeakPhases peaks{bins, phase, prevPhase, prevSynth};
    for (const float rs : {1536.0f, 512.0f, 1.0f}) {
      std::vector<float> plain(n), fast(n);
      peakRotations(peaks, 1024.0f, rs, 4096.0f, plain);
      peakRotations_SSE2(peaks, 1024.0f, rs, 4096.0f, fast);
      EXPECT_EQ(fast, plain) << n << " " << rs;
      for (const float r : plain) {
        ASSERT_LE(std::fabs(r), 3.1415930f);
      }
    }
  }
#else
  GTEST_SKIP() << "no SSE2 form on this machine";
#endif
}

// Both peak searches find the same bins, plateaus and NaN included, on
// lengths around the four-bin groups.
TEST(TimeScalerMathTest, PeakSearchFormsAgree) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> level(0, 6);
  for (const size_t n : {0u, 3u, 5u, 6u, 7u, 10u, 11u, 2049u}) {
    std::vector<float> mag(n);
    for (float& m : mag) m = static_cast<float>(level(rng));
    if (n > 8) mag[n / 2] = std::numeric_limits<float>::quiet_NaN();
    std::vector<int32_t> expected;
    for (size_t k = 2; k + 2 < n; ++k) {
      if (mag[k] > mag[k - 2] && mag[k] > mag[k - 1] && mag[k] > mag[k + 1] && mag[k] > mag[k + 2]) {
        expected.push_back(static_cast<int32_t>(k));
      }
    }
    std::vector<int32_t> plain(n);
    plain.resize(findSpectralPeaks(mag, plain));
    EXPECT_EQ(plain, expected) << n;
#if defined(__SSE2__)
    std::vector<int32_t> fast(n);
    fast.resize(findSpectralPeaks_SSE2(mag, fast));
    EXPECT_EQ(fast, expected) << n;
#endif
  }
}

// The SSE2 cosine and sine against the library's, over the wrapped angles the
// scaler feeds it and beyond, every octant and both signs.
TEST(TimeScalerMathTest, SinCosFormsAgreeToFloatPrecision) {
  std::vector<float> x;
  for (int i = -4000; i <= 4000; ++i) x.push_back(static_cast<float>(i) * 0.000785398f);
  for (const float big : {10.0f, -57.3f, 100.0f, 1000.5f, -8000.0f}) x.push_back(big);
  using Form = void (*)(kivocore::span<const float>, kivocore::span<float>, kivocore::span<float>);
  std::vector<std::pair<const char*, Form>> forms = {{"plain", sinCos}};
#if defined(__SSE2__)
  forms.push_back({"SSE2", sinCos_SSE2});
#endif
  for (const auto& [name, form] : forms) {
    std::vector<float> c(x.size()), s(x.size());
    form(x, c, s);
    for (size_t k = 0; k < x.size(); ++k) {
      ASSERT_NEAR(c[k], std::cos(static_cast<double>(x[k])), 2e-7) << name << ", x = " << x[k];
      ASSERT_NEAR(s[k], std::sin(static_cast<double>(x[k])), 2e-7) << name << ", x = " << x[k];
    }
  }
}

TEST(TimeScalerMathTest, PrincargWrapsIntoPlusMinusPi) {
  const struct {
    float in, out;
  } cases[] = {{0.0f, 0.0f},
               {3.0f, 3.0f},
               {4.0f, 4.0f - 6.2831855f},
               {-7.0f, -7.0f + 6.2831855f},
               {20.0f, 20.0f - 3 * 6.2831855f}};
  for (const auto& c : cases) EXPECT_NEAR(princarg(c.in), c.out, 1e-5f) << c.in;
  // It rounds the turns as std::roundf does, halves and huge values included.
  for (const float turns : {0.5f, -0.5f, 1.5f, -2.5f, 0.49999997f, 1e7f + 0.5f, 3e9f, 0.25f}) {
    const float x = turns * 6.2831855f;
    EXPECT_EQ(princarg(x), x - std::roundf(x / 6.2831855f) * 6.2831855f) << x;
  }
}

TEST(TimeScalerTest, SynthesisHopFollowsAlphaAndRefusesWhatTheBuffersCannotHold) {
  const struct {
    float alpha;
    uint64_t hop;
  } accepted[] = {{1.5f, 1536},    {0.75f, 768}, {0.5f, 512},  {2.0f, 2048},
                  {1.0005f, 1025}, {3.0f, 3072}, {4.0f, 4096}, {0.0005f, 1}};
  for (const auto& c : accepted) {
    TimeScaler scaler;
    EXPECT_TRUE(scaler.setAlpha(c.alpha)) << c.alpha;
    EXPECT_EQ(scaler.synthesisHop(), c.hop) << c.alpha;
  }
  // A hop above the frame or of 0 samples could not be read from or shift
  // the accumulators.
  const float refused[] = {4.01f,
                           0.0004f,
                           0.0f,
                           -1.0f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity()};
  for (float alpha : refused) {
    TimeScaler scaler;
    scaler.setAlpha(1.5f);
    EXPECT_FALSE(scaler.setAlpha(alpha)) << alpha;
    EXPECT_FALSE(TimeScaler::isValidAlpha(alpha)) << alpha;
    EXPECT_EQ(scaler.synthesisHop(), 1536u) << alpha;
    EXPECT_EQ(scaler.alpha(), 1.5f) << alpha;
  }
}

TEST(TimeScalerTest, FirstThreeHopsFillTheFrameThenTheStreamStartsWithItsInput) {
  TimeScaler scaler;
  scaler.setAlpha(0.75f);
  std::vector<float> x = kivotest::Sine(300.0, 44100.0, 4 * kHop, 0.5f);
  std::vector<float> out(4096, 7.0f);
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(scaler.process(kivocore::span<const float>(x.data() + call * kHop, kHop), out), 0u);
  }
  ASSERT_EQ(scaler.process(kivocore::span<const float>(x.data() + 3 * kHop, kHop), out), 768u);
  // Nothing but the first frame has contributed at sample 0, whose window is
  // 0: the sample is silence, not 0/0.
  EXPECT_EQ(out[0], 0.0f);
  for (size_t n = 1; n < 768; ++n) ASSERT_NEAR(out[n], x[n], 2e-4f) << n;
}

TEST(TimeScalerTest, OutputIsClampedToFullScaleOnBothSides) {
  TimeScaler scaler;
  std::vector<float> x(4 * kHop);
  for (size_t i = 0; i < x.size(); ++i) x[i] = i < 512 ? 1.5f : -1.5f;
  const std::vector<float> out = Stretch(scaler, x);
  ASSERT_EQ(out.size(), kHop);
  EXPECT_EQ(out[100], 1.0f);
  EXPECT_EQ(out[700], -1.0f);
}

TEST(TimeScalerTest, WrongSizesThrowInvalidArgument) {
  TimeScaler scaler;
  std::vector<float> in(kHop), out(4096);
  try {
    scaler.process(kivocore::span<const float>(in.data(), 1000), out);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "inSize=1000!=Ra_=1024\n");
  }
  for (int call = 0; call < 3; ++call) scaler.process(in, out);
  try {
    scaler.process(in, kivocore::span<float>(out.data(), 100));
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "outSize=100 < Rs=1024\n");
  }
}

TEST(TimeScalerTest, ToneKeepsItsFrequencyAndLevelAtEveryFactor) {
  const double rate = 44100.0;
  const std::vector<float> x = kivotest::Sine(440.0, rate, 120 * kHop, 0.5f);
  const double input_level = kivotest::LevelDb(x, 0, x.size());
  for (float alpha : {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f}) {
    TimeScaler scaler;
    scaler.setAlpha(alpha);
    const std::vector<float> out = Stretch(scaler, x);
    ASSERT_EQ(out.size(), (120 - 3) * scaler.synthesisHop()) << alpha;
    for (float v : out) ASSERT_TRUE(std::isfinite(v)) << alpha;
    // Away from the ends, where frames overlap fully.
    const size_t first = 4096, last = out.size() - 4096;
    EXPECT_NEAR(kivotest::ToneFrequency(out, first, last, rate), 440.0, 4.4) << alpha;
    EXPECT_NEAR(kivotest::LevelDb(out, first, last), input_level, 1.0) << alpha;
  }
}

TEST(TimeScalerTest, SilenceStaysSilent) {
  // No peaks in either frame: the bins advance one by one.
  TimeScaler scaler;
  scaler.setAlpha(1.25f);
  const std::vector<float> out = Stretch(scaler, std::vector<float>(12 * kHop, 0.0f));
  ASSERT_EQ(out.size(), 9u * 1280u);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

// A tone between half a frame of padding before it and the flush after it:
// with the span marked, the output keeps the tone's level up to both ends of
// its image and is the unmarked scaler's, bit for bit, where every frame
// holds tone.
TEST(TimeScalerTest, ASignalSpanKeepsTheLevelNextToThePaddingAndChangesNothingElse) {
  const double rate = 44100.0;
  const size_t lead = 2 * kHop, tone = 40 * kHop, flush = 6 * kHop;
  std::vector<float> x(lead + tone + flush, 0.0f);
  const std::vector<float> sine = kivotest::Sine(441.0, rate, tone, 0.5f);
  std::copy(sine.begin(), sine.end(), x.begin() + lead);
  const double level = kivotest::LevelDb(sine, 0, tone);
  TimeScaler marked, plain;
  marked.setAlpha(2.0f);
  plain.setAlpha(2.0f);
  marked.setSignalSpan(lead, lead + tone);
  const std::vector<float> a = Stretch(marked, x);
  const std::vector<float> b = Stretch(plain, x);
  ASSERT_EQ(a.size(), b.size());
  // The tone's image starts half a frame into the output and runs 2 x tone.
  const size_t first = 2048, last = first + 2 * tone;
  ASSERT_LE(last, a.size());
  EXPECT_NEAR(kivotest::LevelDb(a, first, first + 512), level, 1.0);
  EXPECT_NEAR(kivotest::LevelDb(a, last - 512, last), level, 1.0);
  for (size_t i = first + 4096; i + 4096 < last; ++i) ASSERT_EQ(a[i], b[i]) << i;
}

TEST(TimeScalerTest, InitStartsANewFrame) {
  TimeScaler scaler;
  std::vector<float> in(kHop, 0.1f), out(4096);
  for (int call = 0; call < 5; ++call) scaler.process(in, out);
  scaler.init();
  for (int call = 0; call < 3; ++call) EXPECT_EQ(scaler.process(in, out), 0u);
  EXPECT_EQ(scaler.process(in, out), kHop);
  for (size_t n = 0; n < kHop; ++n) ASSERT_TRUE(std::isfinite(out[n])) << n;
}

}  // namespace
}  // namespace ostrel
