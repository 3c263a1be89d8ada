/*
 * Tests the single-band suppressor core directly: its set-up, window, transform, gain helpers and
 * frame-by-frame path. MakeCore initialises a state, then sets its mode and floor; RunCore passes
 * each frame to nsCoreAnalyze before nsCoreProcess. Noise estimates and counters live in the
 * NsCore and carry over between frames, so tests that need settled behaviour run several seconds
 * of signal through one core. Samples are on the 16-bit scale, not within plus or minus one.
 */
#include "audio_effect/src/audio_algorithm/audio_ns/ns_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_test_signals.h"

namespace {

std::unique_ptr<NsCore> MakeCore(uint32_t rate, int mode = 3, int floorDb = -70) {
  auto core = std::make_unique<NsCore>();
  // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns one. After a failure here the caller still receives the core.
  EXPECT_EQ(nsCoreInit(core.get(), rate), 0);
  EXPECT_EQ(nsCoreSetMode(core.get(), mode), 0);
  core->tuning.noiseSuppressDb = floorDb;
  return core;
}

// Runs the low-band path (analyse, then process) over a whole signal.
std::vector<float> RunCore(NsCore* core, const std::vector<float>& x) {
  const size_t frame = core->frameLength;
  std::vector<float> y(x.size(), 0.0f);
  // Only whole frames are run; a shorter tail keeps the zeros y was created with.
  for (size_t pos = 0; pos + frame <= x.size(); pos += frame) {
    const kivocore::span<const float> in(x.data() + pos, frame);
    const kivocore::span<float> out(y.data() + pos, frame);
    nsCoreAnalyze(core, in);
    // The band lists hold one entry each, so only the low band is processed, whatever rate the
    // core was initialised with.
    const kivocore::span<const float> inBands[] = {in};
    const kivocore::span<float> outBands[] = {out};
    nsCoreProcess(core, inBands, outBands);
  }
  return y;
}

TEST(NsCoreInit, SizesFollowTheRate) {
  struct Case {
    uint32_t rate;
    size_t frame, analysis, bins;
  };
  // A real transform of N samples has N / 2 + 1 distinct bins: 128 gives 65 and 256 gives 129. At
  // 32000 and 48000 Hz the frame stays at 160 samples, the length of one split band.
  for (const Case& c : {Case{8000, 80, 128, 65}, Case{16000, 160, 256, 129},
                        Case{32000, 160, 256, 129}, Case{48000, 160, 256, 129}}) {
    auto core = MakeCore(c.rate);
    EXPECT_EQ(core->frameLength, c.frame) << c.rate;
    EXPECT_EQ(core->analysisLength, c.analysis) << c.rate;
    EXPECT_EQ(core->magnitudeLength, c.bins) << c.rate;
    EXPECT_EQ(core->initFlag, 1);
    // The index starts at -1 so that the first counted frame becomes frame 0.
    EXPECT_EQ(core->frameIndex, -1);
    // The Bark stage spans exactly the bins the transform produces.
    ASSERT_TRUE(core->barkBank);
    EXPECT_EQ(core->barkBank->binCount(), static_cast<int>(c.bins)) << c.rate;
    ASSERT_TRUE(core->highBandEstimator);
  }
}

TEST(NsCoreInit, RefusesOtherRatesAndMissingState) {
  EXPECT_EQ(nsCoreInit(nullptr, 16000), -1);
  for (uint32_t rate : {0u, 7999u, 11025u, 22050u, 44100u, 96000u}) {
    // A new state for each rate, so that a set flag or rate could only come from the refused call
    // itself.
    NsCore core;
    EXPECT_EQ(nsCoreInit(&core, rate), -1) << rate;
    EXPECT_EQ(core.initFlag, 0);
    EXPECT_EQ(core.sampleRate, 0u);
  }
  auto core = MakeCore(16000);
  EXPECT_EQ(nsCoreInit(core.get(), 44100), -1);
  EXPECT_EQ(core->sampleRate, 16000u) << "a refused rate keeps the state";
}

TEST(NsCoreSetMode, TableAndRefusal) {
  struct Case {
    int mode;
    float overestimate, lowerBound;
    int scaling;
  };
  auto core = MakeCore(16000);
  for (const Case& c : {Case{0, 1.0f, 0.5f, 0}, Case{1, 1.0f, 0.25f, 1}, Case{2, 1.1f, 0.125f, 1},
                        Case{3, 1.25f, 0.09f, 1}}) {
    ASSERT_EQ(nsCoreSetMode(core.get(), c.mode), 0);
    EXPECT_EQ(core->mode, c.mode);
    EXPECT_FLOAT_EQ(core->noiseOverestimate, c.overestimate);
    EXPECT_FLOAT_EQ(core->gainLowerBound, c.lowerBound);
    EXPECT_EQ(core->energyScaling, c.scaling);
  }
  for (int bad : {-1, 4, 100}) {
    // The table loop ended on mode 3, so a refused mode has to leave that mode's values in place,
    // not a partly changed set.
    EXPECT_EQ(nsCoreSetMode(core.get(), bad), -1) << bad;
    EXPECT_EQ(core->mode, 3);
    EXPECT_FLOAT_EQ(core->gainLowerBound, 0.09f);
  }
  EXPECT_EQ(nsCoreSetMode(nullptr, 1), -1);
}

TEST(NsCoreWindow, SquaredWindowsOfFramesOneHopApartAddUpToOne) {
  for (uint32_t rate : {8000u, 16000u}) {
    auto core = MakeCore(rate);
    const size_t hop = core->frameLength;
    const size_t length = core->analysisLength;
    // The loop covers just the overlap: 256 - 160 = 96 samples at 16000 Hz and 128 - 80 = 48 at
    // 8000 Hz. There the tail of one window meets the head of the next. Squares are summed because
    // a window applied both before and after the transform counts twice.
    for (size_t i = 0; i < length - hop; ++i) {
      const float a = core->window[i + hop], b = core->window[i];
      EXPECT_NEAR(a * a + b * b, 1.0f, 1e-6f) << rate << " sample " << i;
    }
  }
}

TEST(NsCoreTransform, MatchesANaiveDftAndRoundTrips) {
  for (uint32_t rate : {8000u, 16000u}) {
    auto core = MakeCore(rate);
    const size_t length = core->analysisLength;
    const size_t bins = core->magnitudeLength;
    const std::vector<float> x = ns_test::WhiteNoise(length, rate, 1000.0f);
    // The transform gets a copy, so x stays intact for the reference sums and the round trip.
    std::vector<float> a = x, real(bins), imag(bins), magnitude(bins), power(bins);
    forwardTransform(core.get(), a, real, imag, magnitude, power);
    for (size_t k = 0; k < bins; ++k) {
      double re = 0, im = 0;
      for (size_t j = 0; j < length; ++j) {
        re += x[j] * std::cos(2 * ns_test::kPi * j * k / length);
        // The sine term is added, not subtracted, so the imaginary part has the opposite sign to
        // the usual forward DFT.
        im += x[j] * std::sin(2 * ns_test::kPi * j * k / length);
      }
      // The tolerance grows with the number of terms summed: 12.8 for 128 samples and 25.6 for
      // 256.
      const double tolerance = 1e-4 * 1000.0 * length;
      EXPECT_NEAR(real[k], re, tolerance) << rate << " bin " << k;
      // For a real signal the first and last bins have no imaginary part, so exactly zero is
      // expected there.
      EXPECT_NEAR(imag[k], (k == 0 || k == bins - 1) ? 0.0 : im, tolerance) << rate << " bin " << k;
      // Magnitude and power each have one added, so an empty bin reads 1 in both. Magnitude is
      // therefore not the root of power: real 3 and imaginary 4 give a magnitude of 6 and a power
      // of 26.
      EXPECT_NEAR(magnitude[k], std::sqrt(re * re + im * im) + 1.0, tolerance * 1.5);
      EXPECT_NEAR(power[k] / (real[k] * real[k] + imag[k] * imag[k] + 1.0f), 1.0f, 1e-5f);
    }
    std::vector<float> back(length);
    // The inverse does its own scaling; the result is compared with x without any factor.
    inverseTransform(core.get(), real, imag, back);
    for (size_t j = 0; j < length; ++j) EXPECT_NEAR(back[j], x[j], 0.05f) << rate << " sample " << j;
  }
}

TEST(NsCoreProcess, SilenceGivesSilenceAndIsNotCounted) {
  for (uint32_t rate : {8000u, 16000u}) {
    auto core = MakeCore(rate);
    const std::vector<float> y = RunCore(core.get(), std::vector<float>(rate, 0.0f));
    for (float v : y) ASSERT_EQ(v, 0.0f);
    // Silent frames must not advance the counters, or start-up would be used up before any signal
    // arrived. A hundred silent frames leave the index at its initial -1.
    EXPECT_EQ(core->frameIndex, -1);
    EXPECT_EQ(core->processedFrames, 0);
  }
}

TEST(NsCoreProcess, OutputLagsTheInputByTheOverlap) {
  // Zero-phase gains keep the waveform's timing: the output correlates best
  // with the input delayed by analysisLength - frameLength.
  for (uint32_t rate : {8000u, 16000u}) {
    // A floor of 0 dB holds the gains high, so the waveform survives well enough to be matched
    // against the input.
    auto core = MakeCore(rate, 3, 0);
    std::vector<float> x = ns_test::MakeVoicedSpeech(rate, 3.0, 0.2, 3).samples;
    const std::vector<float> noise = ns_test::WhiteNoise(x.size(), 4, 30.0f);
    ns_test::ScaleToRms(x, 3000.0);
    for (size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
    const std::vector<float> y = RunCore(core.get(), x);
    // This comes to 48 samples at 8000 Hz and 96 at 16000 Hz.
    EXPECT_EQ(ns_test::BestLag(x, y, 200), static_cast<int>(core->analysisLength - core->frameLength))
        << rate;
  }
}

TEST(NsCoreProcess, SteadyNoiseDropsByTheFloorAllows) {
  // The applied factor is 0.15 + 0.85 G, so no bin loses more than 16.5 dB,
  // and the energy scaling of noise frames at most 1.2 dB more; the floor of
  // 0 dB keeps strong noise almost untouched.
  struct Case {
    uint32_t rate;
    int floorDb;
    double minDrop, maxDrop;
  };
  // The upper limit of 17.7 dB is the sum of the two losses above, 16.5 + 1.2. The lower limit of
  // 10 dB fails a core that hardly suppresses.
  for (const Case& c : {Case{16000, -70, 10.0, 17.7}, Case{8000, -70, 10.0, 17.7},
                        Case{16000, 0, -0.5, 3.0}}) {
    auto core = MakeCore(c.rate, 3, c.floorDb);
    const std::vector<float> x = ns_test::WhiteNoise(6 * c.rate, 11, 1000.0f);
    const std::vector<float> y = RunCore(core.get(), x);
    // Four seconds are left for the noise estimate to settle; the last two are measured.
    const size_t from = 4 * c.rate;
    const double drop = ns_test::Db(ns_test::Energy(x, from, x.size()) /
                                    ns_test::Energy(y, from, y.size()));
    EXPECT_GT(drop, c.minDrop) << c.rate << " Hz, floor " << c.floorDb;
    EXPECT_LT(drop, c.maxDrop) << c.rate << " Hz, floor " << c.floorDb;
  }
}

TEST(NsCoreProcess, OutputIsLimitedToTheSixteenBitRange) {
  auto core = MakeCore(16000, 3, 0);
  std::vector<float> x(16000);
  // A square wave that flips every 37 samples at nearly twice the 16-bit peak. With the floor at 0
  // dB, suppression cannot be counted on to bring it into range, so the limiter has to act.
  for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 37) % 2 ? 60000.0f : -60000.0f;
  for (float v : RunCore(core.get(), x)) {
    ASSERT_LE(v, 32767.0f);
    ASSERT_GE(v, -32768.0f);
  }
}

// The gain factor reads a table by the integer part of 2x: a value that is
// not a number must not become an index (INT_MIN would be read), and every
// answer is finite.
TEST(NsCoreGain, AmplitudeGainFactorNeverIndexesWithANonFiniteValue) {
  const float inf = std::numeric_limits<float>::infinity();
  // The value 3.4e38 is finite, but doubling it exceeds the largest float, so a check on x alone
  // would not catch it. By contrast 9.9 doubles to 19.8, an integer part of 19.
  const struct {
    float x;
    float expected;  // NaN: only finiteness is checked
  } cases[] = {{std::numeric_limits<float>::quiet_NaN(), 1.0f},
               {-std::numeric_limits<float>::quiet_NaN(), 1.0f},
               {-inf, 1.0f},
               {-0.5f, 1.0f},
               {inf, 1.0f},
               {3.4e38f, 1.0f},
               {0.25f, std::numeric_limits<float>::quiet_NaN()},
               {9.9f, std::numeric_limits<float>::quiet_NaN()}};
  for (const auto& c : cases) {
    const float g = amplitudeGainFactor(c.x);
    EXPECT_TRUE(std::isfinite(g)) << c.x;
    if (!std::isnan(c.expected)) {
      EXPECT_FLOAT_EQ(g, c.expected) << c.x;
    }
  }
}

// The one-power blend against the two powers it replaces, over the gains,
// floors and weights the gain stage produces and the edges around them.
TEST(NsCoreGain, FloorBlendedGainMatchesTheTwoPowersWithinRounding) {
  std::vector<float> gains, floors;
  // Geometric steps spread the values evenly over six decades, where equal steps would nearly all
  // land close to one.
  for (float v = 1e-6f; v <= 1.0f; v *= 1.37f) {
    gains.push_back(v);
    floors.push_back(v);
  }
  // The steps jump past 1, so full gain is added by hand.
  gains.push_back(1.0f);
  // The extra floors are zero, a subnormal value, the smallest normal float and one above every
  // gain. With a floor of 2 the maximum below makes gain equal the floor, so the blend must give 2
  // at every weight.
  floors.insert(floors.end(), {0.0f, 1e-40f, std::numeric_limits<float>::min(), 2.0f});
  for (const float floor : floors) {
    for (const float g : gains) {
      const float gain = std::max(g, floor);  // as the stage gives it
      // The step of 1/16 is exact in binary, so p reaches exactly 1 and both end weights are
      // tested.
      for (float p = 0.0f; p <= 1.0f; p += 0.0625f) {
        const float two = std::pow(gain, p) * std::pow(floor, 1.0f - p);
        const float one = floorBlendedGain(gain, floor, p);
        ASSERT_TRUE(std::isfinite(one)) << gain << " " << floor << " " << p;
        // Four float roundings either way (reckoned in double: the tolerance
        // of a tiny product would flush to zero as a float).
        const double tolerance = 4.0 * std::numeric_limits<float>::epsilon() * std::fabs(two);
        // With a zero floor and p below 1 the product is 0 and so is the tolerance, so the blend
        // must return exactly 0. At p = 1, pow(0, 0) is 1 and the gain itself is expected.
        EXPECT_NEAR(one, two, tolerance) << gain << " " << floor << " " << p;
      }
    }
  }
}

TEST(NsCoreAnalyze, StartupCountersAndThresholdsAdvance) {
  auto core = MakeCore(16000);
  const std::vector<float> x = ns_test::WhiteNoise(16000 * 6, 2, 500.0f);
  RunCore(core.get(), x);
  // Six seconds hold 600 frames of 160 samples; counting from -1, the last one is 599.
  EXPECT_EQ(core->frameIndex, 599);
  EXPECT_EQ(core->quantileUpdates, 200);
  // The thresholds have been derived once (after 500 frames) and the
  // countdown restarted.
  EXPECT_EQ(core->featureUpdate.countdown, 500 - 100);
  // The three weights must still share a total of one after the thresholds are derived, or the
  // combined evidence would change scale.
  EXPECT_NEAR(core->priorModel.lrtWeight + core->priorModel.flatnessWeight +
                  core->priorModel.differenceWeight,
              1.0f, 1e-6f);
  for (size_t k = 0; k < core->magnitudeLength; ++k) {
    ASSERT_TRUE(std::isfinite(core->noiseSpectrum[k]));
    // Strictly positive, because a zero noise estimate would spoil any ratio taken against it.
    ASSERT_GT(core->noiseSpectrum[k], 0.0f);
  }
  // The prior has to stay above zero: a prior of exactly zero could not be raised again by
  // multiplying in new evidence.
  EXPECT_GE(core->speechPrior, 0.01f);
  EXPECT_LE(core->speechPrior, 1.0f);
}

}  // namespace
