/*
 * Feeds synthetic sines and constant levels through the limiter effect, and through the plain
 * core, and compares the output with values worked out by hand. ProcessMono cuts a signal into
 * blocks and limits it in place, so most tests look at the same vector they generated. The
 * detector's envelope is never read from the effect; it is inferred from output divided by input.
 * Configure has to run before the signal, because each parameter call restarts the envelope at
 * 0.25. The last tests drive the core directly, where the envelope can be read.
 */
#include "audio_effect/src/audio_algorithm/limiter/limiter_x.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/limiter/limiter_core.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using ostrel::Bus;
using ostrel::LimiterX;

constexpr int kRate = 48000;
constexpr float kPi = 3.14159265358979f;

std::vector<float> Sine(float amplitude, float hz, int samples) {
  std::vector<float> x(samples);
  for (int i = 0; i < samples; ++i) {
    x[i] = amplitude * std::sin(2.0f * kPi * hz * static_cast<float>(i) / kRate);
  }
  return x;
}

// Samples before from are left out, which lets a caller skip the attack. A range holding only
// zeros gives minus infinity.
float PeakDb(const std::vector<float>& x, size_t from) {
  float peak = 0.0f;
  for (size_t i = from; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
  return 20.0f * std::log10(peak);
}

// Runs a mono signal through the effect in blocks of 480 samples.
void ProcessMono(LimiterX& limiter, std::vector<float>& x, int block = 480) {
  for (size_t start = 0; start < x.size(); start += block) {
    float* channel = x.data() + start;
    // The last block may be shorter: 48000 samples in blocks of 256 end with one of 128.
    const int n = static_cast<int>(std::min<size_t>(block, x.size() - start));
    std::vector<Bus> buses{Bus("master", &channel, 1, n)};
    // A failed ASSERT leaves only this helper; the calling test carries on with a partly processed
    // signal.
    ASSERT_EQ(limiter.process(buses), n);
  }
}

// The order of the four calls does not matter, since each one rereads the times and the gain and
// puts the envelope back at 0.25.
void Configure(LimiterX& limiter, float gain, float ceiling, float attack, float release) {
  limiter.setParameter("gain", gain);
  limiter.setParameter("RMSMax", ceiling);
  limiter.setParameter("attack_time", attack);
  limiter.setParameter("release_time", release);
}

TEST(LimiterX, NameParametersAndDefaultSilence) {
  LimiterX limiter(kRate, 1);
  EXPECT_STREQ(limiter.getName(), "limiter");
  EXPECT_FLOAT_EQ(limiter.getParameter("gain").getValue(), 1.0f);
  EXPECT_FLOAT_EQ(limiter.getParameter("RMSMax").getValue(), 0.0f);
  EXPECT_FLOAT_EQ(limiter.getParameter("attack_time").getValue(), 0.0401642f);
  EXPECT_FLOAT_EQ(limiter.getParameter("release_time").getValue(), 0.743039f);
  // A ceiling of 0 makes every gain 0 once the envelope is positive.
  std::vector<float> x = Sine(0.5f, 440.0f, 4800);
  ProcessMono(limiter, x);
  // Negative samples times a gain of 0 give negative zero, which still compares equal to 0.
  EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](float v) { return v == 0.0f; }));
}

TEST(LimiterX, HoldsABoostedFullScaleSineAtTheCeiling) {
  // 0 dBFS boosted by +12 dB, limited to -6 dBFS.
  const float ceiling = 0.5f;
  LimiterX limiter(kRate, 1);
  // At 48 kHz an attack of 0.0002 s is 9.6 samples, so the envelope closes about a fifth of the
  // distance per sample. The long release loses well under 1 % between two crests 24 samples
  // apart, so the envelope stays near the crest and the gain is almost constant.
  Configure(limiter, 1.0f, ceiling, 0.0002f, 0.743039f);
  std::vector<float> x = Sine(std::pow(10.0f, 12.0f / 20.0f), 1000.0f, 2 * kRate);
  ProcessMono(limiter, x);
  // After the attack has settled (the first 0.1 s) the peak sits at the ceiling.
  EXPECT_NEAR(PeakDb(x, kRate / 10), 20.0f * std::log10(ceiling), 0.1f);
}

TEST(LimiterX, PassesASignalBelowTheCeilingUnchanged) {
  LimiterX limiter(kRate, 1);
  Configure(limiter, 1.0f, 0.5f, 0.0401642f, 0.743039f);
  const std::vector<float> original = Sine(0.3f, 440.0f, kRate);
  std::vector<float> x = original;
  ProcessMono(limiter, x, 256);
  // Exact equality holds because the envelope never passes 0.3: ceiling / envelope stays above
  // 1.6, the limit of 1 wins, and multiplying by 1 changes no bit.
  EXPECT_EQ(x, original);
}

TEST(LimiterX, SteadyGainIsTheSmallerOfTheLimitAndCeilingOverLevel) {
  const struct {
    // The expected gains are 0.5 (0.25 / 0.5), 0.3 (the limit is below 0.5), 0.25 (0.2 / 0.8) and
    // 0.7 (the limit is below 5). Only the last level lies under the starting envelope, so it
    // settles at the release rate.
    float level, ceiling, gain;
  } cases[] = {{0.5f, 0.25f, 1.0f}, {0.5f, 0.25f, 0.3f}, {0.8f, 0.2f, 1.0f}, {0.1f, 0.5f, 0.7f}};
  for (const auto& c : cases) {
    LimiterX limiter(kRate, 1);
    Configure(limiter, c.gain, c.ceiling, 0.01f, 0.05f);
    std::vector<float> x(kRate, c.level);
    ProcessMono(limiter, x);
    const float expected = std::min(c.gain, c.ceiling / c.level);
    EXPECT_NEAR(x.back() / c.level, expected, 1e-4f) << "level " << c.level << " gain " << c.gain;
  }
}

TEST(LimiterX, EnvelopeMovesAtTheAttackAndReleaseRates) {
  // With the ceiling 0.1 below the envelope the gain is ceiling / envelope, so
  // the output shows the envelope after n samples from its start at 0.25.
  const float attack = 0.01f, release = 0.1f, ceiling = 0.1f;
  const struct {
    float level, time;
  } steps[] = {{1.0f, attack}, {0.01f, release}};
  for (const auto& step : steps) {
    LimiterX limiter(kRate, 1);
    Configure(limiter, 10.0f, ceiling, attack, release);
    const int n = 200;
    std::vector<float> x(n, step.level);
    ProcessMono(limiter, x);
    const double rate = 2.0 / (step.time * kRate);
    // Each step leaves (1 - rate) of the distance to the level, so n steps leave its nth power.
    // For the rising case the rate is 1 / 240 and the envelope reaches about 0.675; for the
    // falling one it is 1 / 2400 and about 0.231.
    const double envelope = step.level + (0.25 - step.level) * std::pow(1.0 - rate, n);
    // Output over level is the gain, and ceiling over gain gives back the envelope. This works
    // only while the quotient, not the gain limit, decides the gain.
    EXPECT_NEAR(ceiling / (x.back() / step.level), envelope, 1e-4 * envelope)
        << "level " << step.level;
  }
}

TEST(LimiterX, OneGainForEveryChannelOfAFrame) {
  for (bool interleaved : {false, true}) {
    LimiterX limiter(kRate, 2);
    Configure(limiter, 1.0f, 0.25f, 0.001f, 0.05f);
    std::vector<float> left(960, 0.8f), right(960, 0.2f), mixed;
    for (int i = 0; i < 960; ++i) mixed.insert(mixed.end(), {0.8f, 0.2f});
    float* channels[] = {left.data(), right.data()};
    std::vector<Bus> buses;
    if (interleaved) {
      buses.emplace_back("master", mixed.data(), 2, 960);
    } else {
      buses.emplace_back("master", channels, 2, 960);
    }
    ASSERT_EQ(limiter.process(buses), 960);
    for (int i = 0; i < 960; ++i) {
      const float l = interleaved ? mixed[2 * i] : left[i];
      const float r = interleaved ? mixed[2 * i + 1] : right[i];
      // A shared gain cancels out of the ratio, so 0.2 / 0.8 must survive in every frame, also
      // while the envelope is still moving.
      ASSERT_FLOAT_EQ(r / l, 0.25f) << "frame " << i;
    }
    // The louder channel sets the level: 0.8 is limited to the ceiling.
    EXPECT_NEAR(interleaved ? mixed[2 * 959] : left[959], 0.25f, 1e-4f);
  }
}

TEST(LimiterX, EveryParameterCallRestartsTheEnvelope) {
  kivotest::PrintLogCapture log;
  LimiterX limiter(kRate, 1);
  Configure(limiter, 10.0f, 0.1f, 0.01f, 0.1f);
  // 4800 samples at 1 / 240 per step bring the envelope to practically 1, hence an output of 0.1.
  std::vector<float> settle(kRate / 10, 1.0f);
  ProcessMono(limiter, settle);
  EXPECT_NEAR(settle.back(), 0.1f, 1e-4f);
  log.Clear();
  // The name matches nothing, yet the envelope must restart all the same.
  limiter.setParameter("no_such_parameter", 1.0f);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"no_such_parameter has no matching parameters"});
  EXPECT_EQ(log.Lines()[0].level, 5);
  // The first sample after the restart: envelope 0.25 + 0.75 * 2 / (0.01 * fs).
  std::vector<float> one(1, 1.0f);
  ProcessMono(limiter, one);
  // The sum is 0.25 + 0.75 / 240 = 0.253125, giving about 0.395; an envelope that had carried on
  // would give about 0.1. The two terms mirror riseFall and asymmetry in the detector step.
  EXPECT_FLOAT_EQ(one[0], 0.1f / (0.25f + 0.75f * (1.0f / 480.0f + 1.0f / 4800.0f) +
                                  0.75f * (1.0f / 480.0f - 1.0f / 4800.0f)));
}

TEST(LimiterX, DegenerateTimesFollowTheLevelAtOnceAndStayFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float attack, release;
  } cases[] = {{0.0f, 0.0f}, {nan, nan}, {-1.0f, -0.5f}, {0.0f, 0.743039f}, {1e-9f, nan}};
  for (const auto& c : cases) {
    LimiterX limiter(kRate, 1);
    Configure(limiter, 1.0f, 0.25f, c.attack, c.release);
    std::vector<float> x = Sine(2.0f, 1000.0f, 4800);
    // The silence takes an immediately released envelope to 0, where ceiling / envelope is
    // infinite and the limit of 1 has to win.
    x.insert(x.end(), 4800, 0.0f);
    ProcessMono(limiter, x);
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); }))
        << "attack " << c.attack << " release " << c.release;
    // A zero attack takes the level within the sample: no sample is louder
    // than the ceiling.
    EXPECT_LE(PeakDb(x, 0), 20.0f * std::log10(0.25f) + 1e-3f);
  }
}

TEST(LimiterX, InfiniteOrNanLimitKeepsSilenceAndTheOutputFinite) {
  for (float gain : {std::numeric_limits<float>::infinity(), std::nanf("")}) {
    LimiterX limiter(kRate, 1);
    // A long silence lets the envelope reach 0, where ceiling / envelope is
    // infinite; then a full-scale sine under an infinite ceiling.
    Configure(limiter, gain, 0.5f, 0.001f, 0.001f);
    std::vector<float> x(48000, 0.0f);
    ProcessMono(limiter, x);
    // Zero times an infinite gain is not a number, which compares unequal to 0, so this also
    // catches a gain that is not finite.
    for (float v : x) ASSERT_EQ(v, 0.0f);
    limiter.setParameter("RMSMax", std::numeric_limits<float>::infinity());
    std::vector<float> y = Sine(1.0f, 440.0f, 4800);
    ProcessMono(limiter, y);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(LimiterX, RefusesAMissingBus) {
  LimiterX limiter(kRate, 1);
  std::vector<Bus> none;
  EXPECT_EQ(limiter.process(none), -1);
  // A default bus carries no audio buffer, which must be noticed before the buffer is
  // dereferenced.
  std::vector<Bus> empty(1);
  EXPECT_EQ(limiter.process(empty), -1);
}

TEST(LimiterCore, PlanarFormMatchesTheEffect) {
  LimiterX limiter(kRate, 2);
  Configure(limiter, 0.8f, 0.3f, 0.002f, 0.2f);
  LimiterCore core(kRate, 2, 0.8f, 0.3f, 0.002f, 0.2f);
  std::vector<float> left = Sine(1.5f, 300.0f, 4800), right = Sine(0.4f, 700.0f, 4800);
  std::vector<float> core_left(4800), core_right(4800);
  const float* in[] = {left.data(), right.data()};
  float* out[] = {core_left.data(), core_right.data()};
  // The core has to run first, into arrays of its own: the effect then overwrites left and right
  // in place.
  core.processPlanar(in, out, 4800);
  float* channels[] = {left.data(), right.data()};
  std::vector<Bus> buses{Bus("master", channels, 2, 4800)};
  limiter.process(buses);
  // Equality is exact, so a change to the order of the float operations in just one of the two
  // forms can break this test.
  EXPECT_EQ(core_left, left);
  EXPECT_EQ(core_right, right);
}

TEST(LimiterCore, InterleavedFormGivesEachValueItsOwnLevel) {
  // Alternating values 0.8 and 0.2: the envelope steps once per value, so it
  // settles between them and the two values get different gains.
  LimiterCore core(kRate, 2, 1.0f, 0.25f, 0.0f, 0.0f);
  std::vector<float> x;
  for (int i = 0; i < 4; ++i) x.insert(x.end(), {0.8f, 0.2f});
  core.processInterleaved(x, x);
  // Zero times follow each value at once: every value maps to the ceiling or
  // passes when it is below it.
  EXPECT_FLOAT_EQ(x[6], 0.25f);
  // 0.8 gets the gain 0.25 / 0.8 = 0.3125, while 0.2 would get 1.25 and is held to 1. With one
  // gain per frame it would come out as 0.0625.
  EXPECT_FLOAT_EQ(x[7], 0.2f);
}

TEST(LimiterCore, SettingTheGainLimitKeepsTheEnvelope) {
  LimiterCore core(kRate, 1, 1.0f, 0.25f, 0.01f, 0.1f);
  std::vector<float> x(1000, 0.5f);
  core.processInterleaved(x, x);
  const float envelope = core.envelope();
  core.setMaxGain(0.1f);
  EXPECT_EQ(core.envelope(), envelope);
  std::vector<float> y(1, 0.5f);
  core.processInterleaved(y, y);
  // The envelope is near 0.5, so the quotient is about 0.5 and the new limit of 0.1 decides: 0.5 *
  // 0.1 = 0.05.
  EXPECT_FLOAT_EQ(y[0], 0.05f);
}

}  // namespace
