/*
 * Checks the compressor by feeding it sines, constant levels and single impulses and comparing the
 * output with expected numbers. Sine makes a signal, RunForm pushes it through one process form in
 * blocks, and PeakDb or SettledDb reduces the result to a level in dB, which is held against
 * DefaultCurveOutputDb or a value from the gain formula. A core keeps its envelope, detector and
 * delay between calls, so a measurement starts from a new core or a fresh setup. Output levels are
 * read from half a second or more in, once the detector has climbed from 0.
 */
#include "audio_effect/src/dsplib/dynamics_compressor/dynamics_compressor_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>


namespace {

using Settings = DynamicsCompressorCore::Settings;

constexpr float kPi = 3.14159265358979f;

// The default curve as its constants stand: threshold -24 dB, knee 30 dB,
// ratio 12, knee sharpness 1.937, knee end offset -4.93 dB, makeup 1.524.
double DefaultCurveOutputDb(double input_db) {
  // At 0 dB the input lies in the knee: x = 1 and lt = 0.0631 give 0.0631 + 0.8371 / 1.937 =
  // 0.4953, or -6.10 dB, and the makeup of 3.66 dB lifts that to -2.44 dB.
  const double threshold = -24.0, knee = 30.0, slope = 1.0 / 12.0, k = 1.937;
  const double knee_db_offset = -4.93, master_gain_db = 20.0 * std::log10(1.524);
  double out_db;
  if (input_db < threshold) {
    out_db = input_db;
  } else if (input_db < threshold + knee) {
    const double lt = std::pow(10.0, threshold / 20.0), x = std::pow(10.0, input_db / 20.0);
    out_db = 20.0 * std::log10(lt + (1.0 - std::exp(-k * (x - lt))) / k);
  } else {
    // Past the knee 12 dB more input add 1 dB of output: +12 dB gives -4.93 + 6 / 12 = -4.43 dB
    // before makeup.
    out_db = knee_db_offset + slope * (input_db - threshold - knee);
  }
  return out_db + master_gain_db;
}

std::vector<float> Sine(float amplitude, float hz, int rate, int samples) {
  std::vector<float> x(samples);
  for (int i = 0; i < samples; ++i) {
    x[i] = amplitude * std::sin(2.0f * kPi * hz * static_cast<float>(i) / rate);
  }
  return x;
}

// An all-zero range, or a start at or past the end, gives minus infinity, since the peak stays 0.
float PeakDb(const std::vector<float>& x, size_t from) {
  float peak = 0.0f;
  for (size_t i = from; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
  return 20.0f * std::log10(peak);
}

// A steady tone does not hold one gain: each releasing chunk raises the gain
// by up to 5 * 256 / releaseSamples dB (0.12 dB with the default zones) and the
// following attacking chunks pull it back to the curve (a ripple below 0.2 dB
// in every form). The settled level is the floor of that ripple: the lowest
// 10 ms peak from the given sample on.
float SettledDb(const std::vector<float>& x, size_t from, size_t window = 441) {
  float lowest = std::numeric_limits<float>::infinity();
  // Only whole windows count: a shorter last one could miss the crest of the tone and pass for a
  // lower level. At 44100 Hz a 1 kHz tone completes ten periods in 441 samples. If no window fits,
  // the result is infinity.
  for (size_t start = from; start + window <= x.size(); start += window) {
    float peak = 0.0f;
    for (size_t i = start; i < start + window; ++i) peak = std::max(peak, std::fabs(x[i]));
    lowest = std::min(lowest, peak);
  }
  return 20.0f * std::log10(lowest);
}

// The sidechain form is left out because it takes its level from separate inputs. Failure messages
// print these as numbers, from 0 for stereo to 2 for mono.
enum class Form { kStereo, kInterleaved, kMono };

// Runs the same signal on both channels through one process form, in blocks.
std::vector<float> RunForm(DynamicsCompressorCore& core, Form form, const std::vector<float>& x,
                       size_t block = 512) {
  // Only the left channel is returned; right just receives the second stereo output. pairs holds
  // one block of two-channel frames and is reused.
  std::vector<float> out(x.size()), right(x.size()), pairs(2 * block);
  for (size_t start = 0; start < x.size(); start += block) {
    const size_t n = std::min(block, x.size() - start);
    const kivocore::span<const float> in(x.data() + start, n);
    const kivocore::span<float> o(out.data() + start, n);
    switch (form) {
      case Form::kStereo:
        core.processStereo(in, in, o, kivocore::span<float>(right.data() + start, n));
        break;
      case Form::kMono:
        core.processMono(in, o);
        break;
      case Form::kInterleaved:
        for (size_t i = 0; i < n; ++i) pairs[2 * i] = pairs[2 * i + 1] = in[i];
        // Runs in place, which works because each frame is read into the delay lines before its
        // output is written.
        core.processInterleaved(kivocore::span<const float>(pairs.data(), 2 * n),
                                kivocore::span<float>(pairs.data(), 2 * n));
        for (size_t i = 0; i < n; ++i) o[i] = pairs[2 * i];
        break;
    }
  }
  return out;
}

TEST(DynamicsCompressorCore, DefaultSetupConstants) {
  DynamicsCompressorCore core;
  core.setupDefault(44100);
  EXPECT_NEAR(core.kneeSharpness(), 1.937f, 1e-3f);
  EXPECT_NEAR(core.kneeDbOffset(), -4.93f, 5e-3f);
  EXPECT_NEAR(core.compCurve(1.0f), 0.4953f, 1e-4f);
  // The makeup follows from the curve at full scale: (1 / 0.4953) ^ 0.6 = 1.524.
  EXPECT_NEAR(core.masterGain(), 1.524f, 1e-3f);
  // 44100 * 0.006 = 264.6, cut to 264.
  EXPECT_EQ(core.delaySize(), 264);
}

TEST(DynamicsCompressorCore, StaticCurveOfEveryFormMatchesTheDefaultConstants) {
  // The levels cover all three parts of the curve: -24 dB is the threshold and 6 dB the end of the
  // knee. At 12 dB the gain is about -12.8 dB, still above the 0.1 below which the stereo form
  // stops compressing, so the three forms can share one expectation.
  const float levels_db[] = {-40.0f, -30.0f, -24.0f, -18.0f, -12.0f, -6.0f, 0.0f, 6.0f, 12.0f};
  for (Form form : {Form::kStereo, Form::kInterleaved, Form::kMono}) {
    for (float level_db : levels_db) {
      DynamicsCompressorCore core;
      core.setupDefault(44100);
      const std::vector<float> x = Sine(std::pow(10.0f, level_db / 20.0f), 1000.0f, 44100, 3 * 44100);
      const std::vector<float> y = RunForm(core, form, x);
      // The sampled peak is used, not the nominal level, because 44.1 samples per period never
      // land exactly on the crest.
      const double expected = DefaultCurveOutputDb(PeakDb(x, 0));
      EXPECT_NEAR(SettledDb(y, 2 * 44100), expected, 0.05)
          << "form " << static_cast<int>(form) << " level " << level_db << " dB";
      EXPECT_LT(PeakDb(y, 2 * 44100), expected + 0.2)
          << "form " << static_cast<int>(form) << " level " << level_db << " dB";
    }
  }
}

TEST(DynamicsCompressorCore, OutputLagsByOneLessThanTheDelay) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The delay is rate * preDelay cut to a whole number and held within 1 to 1024, and the lag is
  // one less: 48000 * 0.006 = 288 gives 287, and a full second is held to 1024 and gives 1023.
  // Zero, negative and not-a-number fall to a delay of 1, which is no lag.
  const struct {
    int rate;
    float pre_delay;
    int lag;
  } cases[] = {{44100, 0.006f, 263}, {48000, 0.006f, 287}, {48000, 0.0f, 0},
               {48000, 1.0f, 1023},  {48000, nan, 0},      {48000, -0.5f, 0}};
  for (const auto& c : cases) {
    DynamicsCompressorCore core;
    Settings settings = DynamicsCompressorCore::kDefaultSettings;
    settings.preDelay = c.pre_delay;
    core.setupAdvanced(c.rate, settings);
    // The 2048 samples after the first second leave room for the longest lag of 1023.
    std::vector<float> x(c.rate + 2048, 0.0f);
    const size_t at = c.rate;  // after a second of silence
    x[at] = 0.01f;
    const std::vector<float> y = RunForm(core, Form::kStereo, x);
    // Silence times a finite gain is 0, so the first non-zero output is the impulse itself.
    const auto first = std::find_if(y.begin(), y.end(), [](float v) { return v != 0.0f; });
    ASSERT_NE(first, y.end());
    EXPECT_EQ(first - y.begin(), static_cast<long>(at) + c.lag) << "pre-delay " << c.pre_delay;
  }
}

TEST(DynamicsCompressorCore, ALongBlockRunsInChunksOf256) {
  const std::vector<float> x = Sine(0.8f, 440.0f, 48000, 600);
  // Chunks are counted from the start of each call and the mono detector settles at the end of
  // each, so exact equality needs pieces that end on the same chunk borders. The total of 512
  // leaves no remainder, where an extra empty chunk would be one too many.
  const struct {
    size_t total;
    std::vector<size_t> pieces;
  } cases[] = {{600, {256, 256, 88}}, {512, {256, 256}}};
  for (const auto& c : cases) {
    DynamicsCompressorCore whole, pieces;
    whole.setupDefault(48000);
    pieces.setupDefault(48000);
    std::vector<float> a(c.total), b(c.total);
    whole.processMono(kivocore::span<const float>(x.data(), c.total), a);
    size_t at = 0;
    for (size_t n : c.pieces) {
      pieces.processMono(kivocore::span<const float>(x.data() + at, n),
                         kivocore::span<float>(b.data() + at, n));
      at += n;
    }
    EXPECT_EQ(a, b) << c.total;
  }
}

TEST(DynamicsCompressorCore, AnEmptyCallStillStartsAChunk) {
  DynamicsCompressorCore core;
  core.setupDefault(48000);
  EXPECT_EQ(core.maxCompDiffDb(), -1.0f);
  // Dividing by a target of 0 makes the gain difference infinite; the chunk start swaps that for 1
  // dB, which becomes the largest overshoot.
  core.processStereo({}, {}, {}, {});
  // The detector starts at 0, so the target gain is 0 and the chunk attacks.
  EXPECT_EQ(core.maxCompDiffDb(), 1.0f);
  // No frame ran, so the envelope itself has not moved.
  EXPECT_EQ(core.compGain(), 1.0f);
}

TEST(DynamicsCompressorCore, StereoLetsThroughFramesCompressedBeyond20Db) {
  // At +30 dB the default curve asks for about -33 dB, below the 0.1 floor.
  const std::vector<float> x = Sine(std::pow(10.0f, 30.0f / 20.0f), 1000.0f, 44100, 44100);
  // The curve gives -4.93 + 24 / 12 = -2.93 dB out, so with 3.66 dB of makeup the gain is about
  // -29.3 dB, or 0.034. The stereo form replaces that by 1 and the tone keeps its own level, while
  // the interleaved form goes on following the curve.
  DynamicsCompressorCore stereo, interleaved;
  stereo.setupDefault(44100);
  interleaved.setupDefault(44100);
  const std::vector<float> s = RunForm(stereo, Form::kStereo, x);
  const std::vector<float> i = RunForm(interleaved, Form::kInterleaved, x);
  EXPECT_NEAR(PeakDb(s, 44100 / 2), PeakDb(x, 0), 0.01f);
  EXPECT_NEAR(SettledDb(i, 44100 / 2), DefaultCurveOutputDb(PeakDb(x, 0)), 0.05);
}

TEST(DynamicsCompressorCore, InterleavedOddCountLeavesTheLastValue) {
  DynamicsCompressorCore core;
  core.setupDefault(48000);
  // Seven values make three frames, so the call works in place on the first six.
  std::vector<float> x(7, 0.5f);
  core.processInterleaved(x, x);
  EXPECT_EQ(x[6], 0.5f);
}

TEST(DynamicsCompressorCore, SidechainTakesTheLevelFromTheDetectorWithoutMakeup) {
  DynamicsCompressorCore core;
  core.setupDefault(48000);
  const int n = 2 * 48000;
  // At -40 dB the main signal is below the threshold and its own level would not compress it, so
  // the drop can come only from the detector: 0.5 maps to about 0.358, a gain of -2.9 dB.
  const std::vector<float> main = Sine(0.01f, 1000.0f, 48000, n);
  const std::vector<float> detector(n, 0.5f);
  std::vector<float> left(n), right(n);
  core.processSidechain(detector, detector, main, main, left, right);
  const float expected_db = 20.0f * std::log10(core.compCurve(0.5f) / 0.5f);
  EXPECT_NEAR(SettledDb(left, n / 2) - PeakDb(main, 0), expected_db, 0.05f);
  EXPECT_EQ(left, right);
}

TEST(DynamicsCompressorCore, DetectorCeilingAndWetMixAndResetup) {
  // A level below the 0.001 silence floor sees no attenuation, so the settled
  // gain is dry + wet * makeup * sin(pi / 2 * asin(ceiling) * 2 / pi).
  const std::vector<float> x = Sine(0.0005f, 500.0f, 48000, 2 * 48000);
  // Half wet settles at 0.5 + 0.5 * 1.524 = 1.262, about 2.0 dB.
  Settings half_wet = DynamicsCompressorCore::kDefaultSettings;
  half_wet.wet = 0.5f;
  DynamicsCompressorCore core;

  core.setupAdvanced(48000, half_wet);
  float gain_db = PeakDb(RunForm(core, Form::kInterleaved, x), 48000) - PeakDb(x, 0);
  EXPECT_NEAR(gain_db, 20.0f * std::log10(0.5f + 0.5f * core.masterGain()), 0.02f);

  // asin(0.5) * 2 / pi is 1/3 and sin(pi / 6) is 0.5, so a ceiling of 0.5 halves the settled gain.
  core.setup(48000, DynamicsCompressorCore::kDefaultSettings, 2.0f, 0.5f);
  gain_db = PeakDb(RunForm(core, Form::kInterleaved, x), 48000) - PeakDb(x, 0);
  EXPECT_NEAR(gain_db, 20.0f * std::log10(0.5f * core.masterGain()), 0.02f);

  // The stored settings are those of the last setup, so wet stays at 1 and only the ceiling
  // changes.
  core.resetup();  // the ceiling goes back to 1
  gain_db = PeakDb(RunForm(core, Form::kInterleaved, x), 48000) - PeakDb(x, 0);
  EXPECT_NEAR(gain_db, 20.0f * std::log10(core.masterGain()), 0.02f);
}

TEST(DynamicsCompressorCore, HardKneeKeepsTheStartingSharpness) {
  DynamicsCompressorCore core;
  // With a knee of 0 the search for the sharpness is skipped. Above -20 dB the output rises 1 dB
  // for every 4 dB: -12 dB is 8 over the threshold and comes out 2 over, at -18.
  core.setupSimple(48000, 0.0f, -20.0f, 0.0f, 4.0f, 0.003f, 0.25f);
  EXPECT_EQ(core.kneeSharpness(), 5.0f);
  const struct {
    float in_db, out_db;
  } points[] = {{-30.0f, -30.0f}, {-20.0f, -20.0f}, {-12.0f, -18.0f}, {0.0f, -15.0f}};
  for (const auto& p : points) {
    EXPECT_NEAR(20.0f * std::log10(core.compCurve(std::pow(10.0f, p.in_db / 20.0f))), p.out_db,
                1e-3f);
  }
}

TEST(DynamicsCompressorCore, DegenerateTimesStayFiniteAndReachTheCurve) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Zero, negative and not-a-number times take the minimum, 1 ms of attack or one sample of
  // release. The last two cases spoil one time and keep the other at its default, so each minimum
  // is also tried alone.
  const struct {
    float attack, release;
  } cases[] = {{0.0f, 0.0f}, {nan, nan}, {-1.0f, -1.0f}, {0.0f, 0.25f}, {0.003f, nan}};
  const std::vector<float> x = Sine(0.5f, 1000.0f, 44100, 2 * 44100);
  for (const auto& c : cases) {
    DynamicsCompressorCore core;
    core.setupSimple(44100, 0.0f, -24.0f, 30.0f, 12.0f, c.attack, c.release);
    const std::vector<float> y = RunForm(core, Form::kStereo, x);
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }))
        << "attack " << c.attack << " release " << c.release;
    EXPECT_NEAR(SettledDb(y, 44100), DefaultCurveOutputDb(PeakDb(x, 0)), 0.05)
        << "attack " << c.attack << " release " << c.release;
  }
}

}  // namespace
