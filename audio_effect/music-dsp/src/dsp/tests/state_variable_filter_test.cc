/*
 * Drives StateVariableFilter one sample at a time and compares its output with known gains, with a
 * freshly built filter, or with ffmpeg's biquads. makeFilter turns a Q and a linear gain into a
 * configured filter; settle then feeds it a steady or alternating input until the output stands
 * still, which reads the gain at zero frequency or at half the sample rate. The ffmpeg comparison
 * records impulse responses instead and evaluates them in dB through responseDb. Filter state
 * carries over between calls, so a filter is reset before it starts a second measurement.
 */
#include "music_dsp/dsp/state_variable_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "../../processors/tests/audio_tool_files.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

StateVariableFilter makeFilter(FilterType type, double rate, float cutoff, float q = 0.7071f,
                               float gain = 1.0f) {
  StateVariableFilter filter(type, false);
  filter.setSampleRate(rate);
  filter.setCutoffFrequency(cutoff);
  // The filter takes a damping value rather than Q: the default Q of 0.7071 gives 0.7071, a Q of 2
  // gives 0.25. Raising q therefore lowers the argument.
  filter.setResonance(1.0f / (2.0f * q));
  filter.setGain(gain);
  return filter;
}

float settle(StateVariableFilter& filter, bool alternating) {
  float y = 0.0f;
  // With alternating set, even steps feed +1 and odd steps -1, a tone at half the sample rate.
  // Step 3999 is odd, so the returned value answers a -1 input; its magnitude is the gain, not its
  // sign.
  for (int i = 0; i < 4000; ++i) y = filter.processSample(alternating && i % 2 ? -1.0f : 1.0f);
  return y;
}

TEST(FilterType, NamesBothWays) {
  EXPECT_EQ(filterTypeFromString("lowpass"), FilterType::AllPass);
  EXPECT_EQ(filterTypeFromString("Undefined"), FilterType::Undefined);
  EXPECT_EQ(static_cast<int>(filterTypeFromString("Undefined")), 10);
  EXPECT_EQ(filterTypeToString(static_cast<FilterType>(42)), "Undefined");
  // Codes 0 to 10 must survive the trip to text and back, which needs a distinct name for each of
  // the eleven.
  for (int i = 0; i <= 10; ++i) {
    EXPECT_EQ(static_cast<int>(filterTypeFromString(filterTypeToString(static_cast<FilterType>(i)))), i);
  }
}

TEST(StateVariableFilter, DirectCurrentAtAQuarterOfTheRate) {
  struct Case {
    FilterType type;
    float settles;
  };
  // The second value is the gain for a constant input of 1, which equals the settled output.
  // Undefined must give silence rather than pass the input through.
  const Case cases[] = {{FilterType::LowPass, 1.0f},
                        {FilterType::HighPass, 0.0f},
                        {FilterType::Notch, 1.0f},
                        {FilterType::AllPass, 1.0f},
                        {FilterType::Undefined, 0.0f}};
  for (const auto& c : cases) {
    auto filter = makeFilter(c.type, 48000.0, 12000.0f);
    // The coefficient is tan(pi * cutoff / rate): 12000 / 48000 gives tan(pi / 4) = 1.
    EXPECT_NEAR(filter.getCoefficient(), 1.0f, 1e-6f);
    EXPECT_NEAR(settle(filter, false), c.settles, 1e-5f) << filterTypeToString(c.type);
  }
}

TEST(StateVariableFilter, BellAtUnityIsTransparent) {
  for (float cutoff : {100.0f, 3000.0f}) {
    for (float q : {0.3f, 8.0f}) {
      auto filter = makeFilter(FilterType::Bell, 44100.0, cutoff, q, 1.0f);
      for (int i = 0; i < 500; ++i) {
        // Squaring i modulo 977 makes the sine's argument jump about, so the input is broadband. A
        // slow sine would hardly show a bell that colours other frequencies.
        const float x = std::sin(0.05f * static_cast<float>(i * i % 977));
        ASSERT_FLOAT_EQ(filter.processSample(x), x);
      }
    }
  }
}

TEST(StateVariableFilter, HighShelfOfGainFourAndTheKeptShelfFactor) {
  auto filter = makeFilter(FilterType::HighShelf, 48000.0, 1000.0f, 0.7071f, 4.0f);
  // For this shelf the factor is the fourth root of the linear gain: 4 gives 1.41421.
  EXPECT_NEAR(filter.getShelfFactor(), std::sqrt(2.0f), 1e-6f);
  // A high shelf leaves zero frequency alone, so the constant input settles at 1, while the
  // alternating input below gets the whole gain of 4. The reset between the two keeps the first
  // run out of the second.
  EXPECT_NEAR(settle(filter, false), 1.0f, 1e-4f);
  filter.reset();
  EXPECT_NEAR(std::fabs(settle(filter, true)), 4.0f, 0.01f);

  // Switching type keeps the factor the last gain change made.
  filter.setType(FilterType::Bell);
  EXPECT_NEAR(filter.getShelfFactor(), std::sqrt(2.0f), 1e-6f);
  // The gain is already 4, so setting it again changes nothing, although a bell would derive 1 /
  // sqrt(4) = 0.5 from it. The next call does change the gain, and the bell's rule gives 1 /
  // sqrt(9) = 1/3.
  filter.setGain(4.0f);
  EXPECT_NEAR(filter.getShelfFactor(), std::sqrt(2.0f), 1e-6f);
  filter.setGain(9.0f);
  EXPECT_NEAR(filter.getShelfFactor(), 1.0f / 3.0f, 1e-6f);
  filter.setType(FilterType::LowShelf);
  EXPECT_NEAR(filter.getShelfFactor(), 1.0f / 3.0f, 1e-6f);
}

TEST(StateVariableFilter, MorphEndsAndResetForgetsTheBurst) {
  auto lp = makeFilter(FilterType::LowPass, 48000.0, 2000.0f, 2.0f);
  auto bpn = makeFilter(FilterType::NormalisedBandPass, 48000.0, 2000.0f, 2.0f);
  auto hp = makeFilter(FilterType::HighPass, 48000.0, 2000.0f, 2.0f);
  auto morph = makeFilter(FilterType::Morph, 48000.0, 2000.0f, 2.0f);
  for (float m : {-1.0f, 0.0f, 1.0f}) {
    // The four filters must start from the same cleared state for each morph position, or the tail
    // of the previous position would show up as a difference.
    lp.reset(), bpn.reset(), hp.reset(), morph.reset();
    morph.setMorph(m);
    for (int i = 0; i < 64; ++i) {
      const float x = i == 0 ? 1.0f : 0.3f * std::sin(0.3f * static_cast<float>(i));
      const float l = lp.processSample(x), b = bpn.processSample(x), h = hp.processSample(x);
      // At -1 the morph equals the low-pass plus twice the normalised band-pass, at 0 the
      // normalised band-pass by itself, and at +1 the high-pass.
      const float expected = m < 0.0f ? l + 2.0f * b : (m > 0.0f ? h : b);
      ASSERT_NEAR(morph.processSample(x), expected, 1e-6f) << m << " " << i;
    }
  }
  auto fresh = makeFilter(FilterType::LowPass, 48000.0, 2000.0f, 2.0f);
  for (int i = 0; i < 100; ++i) lp.processSample(0.9f);
  lp.reset();
  // Exact equality is intended: after a reset the used filter has to run through the same
  // arithmetic as the fresh one, with no residue left in its state.
  EXPECT_EQ(lp.processSample(0.5f), fresh.processSample(0.5f));
}

TEST(StateVariableFilter, NonFiniteOrHugeInputDoesNotPoisonTheState) {
  // 3.0e38 is still a finite float, close to the largest one, so it covers overflow inside the
  // filter and not just bad values arriving from outside.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    3.0e38f}) {
    auto filter = makeFilter(FilterType::LowPass, 48000.0, 1000.0f);
    auto fresh = makeFilter(FilterType::LowPass, 48000.0, 1000.0f);
    filter.processSample(bad);
    filter.processSample(bad);
    const float y = filter.processSample(0.5f);
    EXPECT_TRUE(std::isfinite(y)) << bad;
    // After the huge finite input the next output must match a fresh filter exactly, so nothing of
    // the input may remain. For NaN and infinity only a finite output is asked for.
    if (!std::isfinite(bad)) {
      EXPECT_EQ(y, fresh.processSample(0.5f));
    }
  }
}

// |H| in dB at f of an impulse response.
double responseDb(const std::vector<float>& impulse, double f, double rate) {
  std::complex<double> sum = 0.0, phasor = 1.0;
  // A single-frequency Fourier sum: the phasor turns by this step per sample, so f need not fall
  // on a bin of a transform.
  const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * f / rate);
  for (float x : impulse) {
    sum += static_cast<double>(x) * phasor;
    phasor *= step;
  }
  // The floor of 1e-12 turns a zero magnitude into -240 dB instead of minus infinity.
  return 20.0 * std::log10(std::max(std::abs(sum), 1e-12));
}

// A decaying tail ends in exact zeros instead of circling among the
// denormals, where every sample of silence would take the slow path.
TEST(StateVariableFilter, DecayingTailEndsInExactZeros) {
  for (FilterType type : {FilterType::LowPass, FilterType::HighPass, FilterType::BandPass}) {
    StateVariableFilter filter(type, false);
    filter.setSampleRate(48000.0);
    filter.setCutoffFrequency(60.0f);
    filter.setResonance(0.2f);
    filter.processSample(1.0f);
    float y = 1.0f;
    // 200000 samples are a little over 4 seconds at 48 kHz, long enough for the 60 Hz ringing to
    // decay through the whole float range.
    for (int i = 0; i < 200000; ++i) y = filter.processSample(0.0f);
    EXPECT_EQ(y, 0.0f) << static_cast<int>(type);
  }
}

TEST(StateVariableFilter, MagnitudeResponsesMatchFfmpegBiquads) {
  if (!Testing::toolAvailable("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  struct Case {
    FilterType type;
    const char* ffmpeg;
    bool usesGain;
  };
  // csg=1 selects ffmpeg's constant skirt gain, whose peak equals Q, and matches BandPass;
  // ffmpeg's default has a 0 dB peak and matches NormalisedBandPass.
  const Case cases[] = {{FilterType::LowPass, "lowpass", false},
                        {FilterType::HighPass, "highpass", false},
                        {FilterType::BandPass, "bandpass=csg=1", false},
                        {FilterType::NormalisedBandPass, "bandpass", false},
                        {FilterType::Notch, "bandreject", false},
                        {FilterType::AllPass, "allpass", false},
                        {FilterType::Bell, "equalizer", true},
                        {FilterType::HighShelf, "highshelf", true},
                        {FilterType::LowShelf, "lowshelf", true}};
  // These values are repeated as text in the ffmpeg options below (f=1000, width=1.5, g=7.5);
  // change both places together.
  const float cutoff = 1000.0f, q = 1.5f, gainDb = 7.5f;
  constexpr int kLength = 8192;
  for (int rate : {44100, 48000}) {
    std::vector<float> impulse(kLength, 0.0f);
    impulse[0] = 1.0f;
    const std::string in = kivo_test::ScratchFile("svf_impulse_" + std::to_string(rate) + ".wav");
    ASSERT_TRUE(Testing::writeFloatWav(in, {impulse}, rate));
    // One ffmpeg run filters the impulse through every biquad.
    const std::size_t count = std::size(cases);
    // The graph reads "[0]asplit=9[s0]...[s8];[s0]lowpass=...[o0];..." so branch i goes through
    // case i and ends in its own output file.
    std::string graph = "[0]asplit=" + std::to_string(count);
    for (std::size_t i = 0; i < count; ++i) graph += "[s" + std::to_string(i) + "]";
    std::string outputs;
    for (std::size_t i = 0; i < count; ++i) {
      std::string filter = cases[i].ffmpeg;
      // The first option follows "=", later ones ":". "bandpass=csg=1" already holds an option, so
      // it continues with ":".
      filter += std::string(filter.find('=') == std::string::npos ? "=" : ":") +
                "f=1000:width_type=q:width=1.5:precision=f64";
      if (cases[i].usesGain) filter += ":g=7.5";
      const std::string label = std::to_string(i);
      graph += ";[s" + label + "]" + filter + "[o" + label + "]";
      // Float samples keep the small values of the tail, which 16-bit output would round away.
      outputs += " -map '[o" + label + "]' -c:a pcm_f32le '" +
                 kivo_test::ScratchFile("svf_ffmpeg_" + label + ".wav") + "'";
    }
    ASSERT_TRUE(Testing::runQuietly("ffmpeg -y -i '" + in + "' -filter_complex '" + graph + "'" +
                                    outputs));
    for (std::size_t i = 0; i < count; ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(c.ffmpeg) + " at " + std::to_string(rate));
      const auto reference =
          Testing::readWavChannels(kivo_test::ScratchFile("svf_ffmpeg_" + std::to_string(i) + ".wav"));
      ASSERT_EQ(reference.size(), 1u);

      // ffmpeg takes the gain in dB, our filter as a linear factor: 7.5 dB is about 2.371.
      auto ours = makeFilter(c.type, rate, cutoff, q, std::pow(10.0f, gainDb / 20.0f));
      std::vector<float> response(kLength);
      for (int i = 0; i < kLength; ++i) response[i] = ours.processSample(impulse[i]);
      double worst = 0.0;
      for (int k = 0; k <= 40; ++k) {
        // 41 points evenly spaced in pitch from 50 Hz to 20 kHz; k = 20 lands on the 1000 Hz
        // cutoff.
        const double f = 50.0 * std::pow(400.0, k / 40.0);
        const double theirs = responseDb(reference[0], f, rate);
        const double mine = responseDb(response, f, rate);
        // Below -100 dB on both sides the dB difference is mostly rounding noise. If just one side
        // is that low, the point still counts.
        if (theirs < -100.0 && mine < -100.0) continue;
        // At the notch centre the response drops towards zero and its depth in dB is ill-defined.
        // Of the points used, this skips just k = 20.
        if (c.type == FilterType::Notch && std::fabs(f - cutoff) < 30.0) continue;
        worst = std::max(worst, std::fabs(theirs - mine));
      }
      EXPECT_LE(worst, 0.01);
    }
  }
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
