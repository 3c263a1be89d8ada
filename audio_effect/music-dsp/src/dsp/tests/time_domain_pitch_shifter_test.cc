/*
 * Checks the pitch shifter together with two of its companions, the leaky integrator and the pitch
 * mark detector, by feeding them samples one at a time. The detector is held to one mark per
 * period of a sine at a fixed delay; the shifter to its hop sizes, its latency and the moment a
 * new ratio takes effect. Further runs compare whole outputs: silence, repeats after a reset,
 * recovery from non-finite input, and the measured frequency of a shifted sine. Output is judged
 * only after a lead-in where the latency of about 2050 samples matters.
 */
#include "music_dsp/dsp/time_domain_pitch_shifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "music_dsp/dsp/leaky_integrator.h"
#include "music_dsp/dsp/pitch_mark_detector.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

TimeDomainPitchShifter makeShifter(float ratio,
                                   InterpolationMode mode = InterpolationMode::Lagrange4,
                                   ResamplingQuality search = ResamplingQuality::Moderate) {
  return TimeDomainPitchShifter(ratio, 1024, 256, mode, 2.0f, search);
}

TEST(LeakyIntegrator, CoefficientIsClampedOneMinusRate) {
  LeakyIntegrator integrator(1.0f / 4096.0f);
  // 1 - 1/4096 = 0.999755859. The first output equals the input, and the following zero input
  // leaves the stored 1 times the coefficient.
  EXPECT_FLOAT_EQ(integrator.getCoefficient(), 0.999755859f);
  EXPECT_FLOAT_EQ(integrator.process(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(integrator.process(0.0f), 0.999755859f);
  // 1 - (-3) = 4 is clamped to 1 and 1 - 5 = -4 to 0, so the feedback can neither grow nor change
  // sign.
  integrator.setRate(-3.0f);
  EXPECT_FLOAT_EQ(integrator.getCoefficient(), 1.0f);
  integrator.setRate(5.0f);
  EXPECT_FLOAT_EQ(integrator.getCoefficient(), 0.0f);
}

TEST(PitchMarkDetector, OneMarkPerPeriodHalfAWindowLate) {
  PitchMarkDetector detector(256);
  const double fs = 48000.0, f = 200.0;
  std::vector<int> marks;
  for (int i = 0; i < 48000; ++i) {
    if (detector.process(static_cast<float>(std::sin(2.0 * M_PI * f * i / fs)))) marks.push_back(i);
  }
  // One second of 200 Hz holds 200 periods; the margin allows for the marks missing at the start.
  ASSERT_GT(marks.size(), 150u);
  EXPECT_GE(marks.front(), 512);
  // Once the integrators settle, marks come exactly one period (240) apart.
  int regular = 0;
  for (std::size_t k = 1; k < marks.size(); ++k)
    regular += std::abs(marks[k] - marks[k - 1] - 240) <= 1;
  // There is one gap fewer than there are marks, so this allows at most two irregular gaps.
  EXPECT_GE(regular, static_cast<int>(marks.size()) - 3);
  // The marked sample, 256 back, is where the double-integrated copy
  // (a sine lagging by 180 degrees) rises through its mean: a falling
  // crossing of the input itself.
  for (std::size_t k = marks.size() / 2; k < marks.size(); ++k) {
    // The phase is a fraction of a cycle, and 0.5 is where a sine falls through zero. Just the
    // second half of the marks is used, when the integrators have settled.
    const double phase = std::fmod((marks[k] - 256) * f / fs, 1.0);
    EXPECT_NEAR(std::fabs(phase - 0.5), 0.0, 0.02) << marks[k];
  }
  // The count stays bounded however long it runs (it was a signed count
  // that overflowed after about 12 hours at 48 kHz).
  for (int i = 0; i < 100000; ++i) detector.process(0.0f);
  // The bound is 513 + 8192 = 8705, far below the 100000 silent samples just fed, so a count that
  // merely kept rising would exceed it.
  EXPECT_LT(detector.getSampleCount(), 513u + 2u * 4096u);
}

TEST(TimeDomainPitchShifter, HopsAndLatencies) {
  struct Case {
    float ratio;
    int hop;
    float resampling;
  };
  // The hop is 512 / ratio rounded to a whole sample, and the resampling ratio is that hop over
  // 512. For 3.0 this gives 170.67, rounded to 171, so the resampling ratio is 171/512 = 0.334 and
  // not exactly 1/3.
  for (const Case& c : {Case{1.0f, 512, 1.0f}, Case{2.0f, 256, 0.5f}, Case{0.25f, 2048, 4.0f},
                        Case{3.0f, 171, 171.0f / 512.0f}}) {
    auto shifter = makeShifter(1.0f);
    shifter.setPitchRatio(c.ratio);
    // The ratio is taken up when a hop starts, so one sample has to be processed before the
    // getters show it.
    shifter.process(0.0f);
    EXPECT_EQ(shifter.getOutputHop(), c.hop) << c.ratio;
    EXPECT_FLOAT_EQ(shifter.getResamplingRatio(), c.resampling);
  }
  // Latency is 2 * 1024 samples plus what the interpolator needs: 1 for linear, 2 for Lagrange4,
  // 16 for Sinc32.
  const std::pair<InterpolationMode, int> latencies[] = {{InterpolationMode::Linear, 2049},
                                                         {InterpolationMode::Lagrange4, 2050},
                                                         {InterpolationMode::Sinc32, 2064}};
  for (const auto& l : latencies) EXPECT_EQ(makeShifter(1.0f, l.first).getLatency(), l.second);
  // The fifth argument is 1.0 here, where makeShifter passes 2.0; the constructor must refuse it.
  EXPECT_THROW(TimeDomainPitchShifter(1.0f, 1024, 256, InterpolationMode::Linear, 1.0f,
                                      ResamplingQuality::Moderate),
               std::invalid_argument);
}

TEST(TimeDomainPitchShifter, NewRatioOnlyAtTheStartOfAHop) {
  auto shifter = makeShifter(1.0f);
  for (int i = 0; i < 100; ++i) shifter.process(0.1f);
  shifter.setPitchRatio(2.0f);
  // The new ratio arrives after 100 samples of a 512-sample hop. Calls up to the 512th still
  // report the old hop, and the 513th starts the next one with 512 / 2 = 256.
  for (int i = 100; i < 512; ++i) {
    shifter.process(0.1f);
    ASSERT_EQ(shifter.getOutputHop(), 512) << i;
  }
  shifter.process(0.1f);
  EXPECT_EQ(shifter.getOutputHop(), 256);
}

TEST(TimeDomainPitchShifter, SilenceStaysSilentInEveryMode) {
  // The codes 0 to 3 are cast to ResamplingQuality to run through four search settings.
  for (int search = 0; search < 4; ++search) {
    for (float ratio : {0.5f, 1.0f, 1.7f}) {
      auto shifter =
          makeShifter(ratio, InterpolationMode::Sinc32, static_cast<ResamplingQuality>(search));
      for (int i = 0; i < 6000; ++i) ASSERT_EQ(shifter.process(0.0f), 0.0f);
    }
  }
}

void shiftInto(TimeDomainPitchShifter& shifter, const std::vector<float>& x,
               std::vector<float>& y) {
  // Writes into storage the caller has sized to at least x.size(), so that the allocation counter
  // sees the shifter's own work and nothing from the harness.
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = shifter.process(x[i]);
}

std::vector<float> shift(TimeDomainPitchShifter& shifter, const std::vector<float>& x) {
  std::vector<float> y(x.size());
  shiftInto(shifter, x, y);
  return y;
}

TEST(TimeDomainPitchShifter, ResetsRepeatTheOutputAndNothingAllocates) {
  std::vector<float> x(20000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 180.0 * i / 48000.0) +
                              0.2 * std::sin(2.0 * M_PI * 410.0 * i / 48000.0));
  }
  for (int search = 0; search < 4; ++search) {
    auto shifter =
        makeShifter(1.5f, InterpolationMode::Lagrange4, static_cast<ResamplingQuality>(search));
    shifter.reset();
    std::vector<float> first(x.size());
    kivo_test::AllocationCounter counter;
    // The output vector is created before the counter starts; shift() would allocate its result
    // inside the counted stretch.
    shiftInto(shifter, x, first);
    EXPECT_EQ(counter.stop(), 0u);
    shifter.reset();
    const auto second = shift(shifter, x);
    EXPECT_EQ(first, second) << search;
    double energy = 0.0;
    // Skipping 4000 samples passes the latency. The input's mean power is 0.5^2 / 2 + 0.2^2 / 2 =
    // 0.145, so 0.01 rules out silence, which would also repeat perfectly.
    for (std::size_t i = 4000; i < first.size(); ++i) energy += first[i] * first[i];
    EXPECT_GT(energy / (first.size() - 4000), 0.01) << search;
  }
}

TEST(TimeDomainPitchShifter, NonFiniteInputStaysWithinItsNeighbourhood) {
  auto shifter = makeShifter(1.25f);
  for (int i = 0; i < 3000; ++i) shifter.process(std::sin(0.05f * i));
  // The outputs of these two calls are not checked, but from the next sample on the bad values
  // must not surface, even though the latency could bring them out about 2050 samples later.
  shifter.process(NAN);
  shifter.process(INFINITY);
  for (int i = 0; i < 6000; ++i)
    ASSERT_TRUE(std::isfinite(shifter.process(std::sin(0.05f * i)))) << i;
}

// A sine's frequency is multiplied by the ratio: zero-crossing rate of the
// settled output.
TEST(TimeDomainPitchShifter, SineFrequencyFollowsTheRatio) {
  const double fs = 48000.0;
  for (float ratio : {0.75f, 1.5f, 2.0f}) {
    auto shifter = makeShifter(ratio);
    std::vector<float> x(48000);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / fs));
    const auto y = shift(shifter, x);
    int crossings = 0;
    double first = -1, last = -1;
    for (std::size_t i = 8001; i < y.size(); ++i) {
      if (y[i - 1] < 0.0f && y[i] >= 0.0f) {
        // Linear interpolation places the crossing between two samples: -0.2 followed by 0.6 gives
        // -0.2 / -0.8 = 0.25, a quarter sample after i - 1.
        const double t = i - 1 + y[i - 1] / (y[i - 1] - y[i]);
        if (first < 0) first = t;
        last = t;
        ++crossings;
      }
    }
    ASSERT_GT(crossings, 10);
    // n crossings enclose n - 1 periods. The guard above also keeps the time span from being zero.
    const double f = (crossings - 1) * fs / (last - first);
    EXPECT_NEAR(f / 220.0, ratio, 0.01 * ratio) << ratio;
  }
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
