/*
 * Exercises DDSP synthesis from the harmonic synth alone, through the smoother that turns frame
 * values into per-sample curves, to the processor that mixes harmonic and noise parts. Helpers
 * push constant or framewise inputs through a component and hand back plain vectors, which the
 * tests compare with closed-form exponentials, single-bin amplitudes or onset positions. The
 * smoother and the processor are prepared and then reset before rendering, because the expected
 * values count samples from that reset. Processor tests share a Rig whose params persist between
 * render calls, so a test changes a field and renders on to see the transition.
 */
#include "music_dsp/instruments/ddsp_synthesis_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio_effect/music-dsp/src/instruments/tests/ddsp_test_network.h"
#include "common_util/testing/allocation_counter.h"
#include "music_dsp/dsp/harmonic_oscillator.h"
#include "music_dsp/instruments/ddsp_time_varying_fir_filter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The amplitude of the component at hz (a single-bin DFT).
double amplitudeAt(const std::vector<float>& x, double hz, double rate) {
  double re = 0.0, im = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double phase = 2.0 * kPi * hz * static_cast<double>(i) / rate;
    re += x[i] * std::cos(phase);
    im -= x[i] * std::sin(phase);
  }
  // A cosine of amplitude A sums to A * n / 2 in its bin, so the factor 2 / n gives A back. This
  // needs whole periods in the window: 4800 samples at 48 kHz put the bins 10 Hz apart, and 440,
  // 19 800 and 20 240 Hz each fall on one.
  return 2.0 * std::hypot(re, im) / static_cast<double>(x.size());
}

// Runs the harmonic synth on constant inputs.
std::vector<float> playConstant(DDSPHarmonicSynth& synth, float f0, int harmonics, int n) {
  const auto count = static_cast<std::size_t>(n);
  std::vector<float> f0s(count, f0), amplitudes(count, 1.0f), output(count);
  // Each harmonic gets weight 1 rather than a share of 1, so each partial below the limit should
  // come out at amplitude 1 by itself.
  std::vector<float> distribution(count * static_cast<std::size_t>(harmonics), 1.0f);
  DDSPHarmonicSynthProcessData data{f0s, amplitudes, distribution, harmonics, n, output};
  EXPECT_EQ(synth.process(data), n);
  return output;
}

TEST(DDSPHarmonicSynth, PlaysHarmonicsUpTo20kHzAndAtMost1024) {
  DDSPHarmonicSynth synth(std::make_unique<DSP::HarmonicOscillator>());
  synth.prepare(48000.0);
  const std::vector<float> out = playConstant(synth, 440.0f, 60, 4800);
  EXPECT_EQ(synth.getOscillator().getHighestPartialIndex(), 44);  // 440 x 45 = 19 800 Hz
  EXPECT_NEAR(amplitudeAt(out, 440.0, 48000.0), 1.0, 0.01);
  EXPECT_NEAR(amplitudeAt(out, 19800.0, 48000.0), 1.0, 0.01);
  // The 46th harmonic lies below the 24 kHz Nyquist limit and must still be absent, so the cut is
  // at 20 kHz and not merely where aliasing begins.
  EXPECT_LT(amplitudeAt(out, 20240.0, 48000.0), 1e-3);

  // 1100 harmonics of 8 Hz reach only 8800 Hz, so the frequency limit plays no part and the count
  // limit alone gives index 1023, counted from 0.
  playConstant(synth, 8.0f, 1100, 4);
  EXPECT_EQ(synth.getOscillator().getHighestPartialIndex(), 1023);
  synth.reset();
  EXPECT_EQ(synth.getOscillator().getPhase(), 0.0f);
}

// The per-sample curves of one frame. The distribution is stored sample by sample: with two
// harmonics, those of sample i are at 2 * i and 2 * i + 1.
struct SmootherRun {
  std::vector<float> f0, amplitude, distribution;
};

SmootherRun smooth(DDSPHarmonicSynthInputsSmoother& smoother, bool voiced, float f0,
                   float amplitude, const std::vector<float>& harmonics, int n) {
  SmootherRun run;
  const auto count = static_cast<std::size_t>(n);
  // No expected value is negative, so a sample that process leaves unwritten fails the comparison
  // instead of passing as a 0.
  run.f0.assign(count, -1.0f);
  run.amplitude.assign(count, -1.0f);
  run.distribution.assign(count * harmonics.size(), -1.0f);
  DDSPHarmonicSynthInputsSmootherProcessData data;
  data.voiced = voiced;
  data.f0 = f0;
  data.amplitude = amplitude;
  data.harmonicDistribution = harmonics;
  data.numSamples = n;
  // The smoother writes through these fields into run's vectors, which therefore need their full
  // size before the call.
  data.f0PerSample = run.f0;
  data.amplitudePerSample = run.amplitude;
  data.distributionPerSample = run.distribution;
  smoother.process(data);
  return run;
}

TEST(DDSPHarmonicSynthInputsSmoother, FundamentalJumpsWhenTheVoiceStartsAndGlidesOtherwise) {
  constexpr double kRate = 48000.0;
  DDSPHarmonicSynthInputsSmoother smoother;
  smoother.prepare(kRate, 2);
  smoother.setSmoothingTimeConstant(20.0f);
  smoother.reset();
  // The decay per sample of a one-pole smoother: 20 ms is 960 samples, so c = exp(-1 / 960). A
  // frame of 192 samples covers only 1 - exp(-0.2), about 18 % of the distance, so a glide is
  // still under way when the next frame arrives.
  const double c = std::exp(-1000.0 / (20.0 * kRate));
  const std::vector<float> harmonics = {0.75f, 0.25f};

  // After reset everything glides up from 0, except a voiced fundamental.
  SmootherRun first = smooth(smoother, true, 440.0f, 0.5f, harmonics, 192);
  for (std::size_t i = 0; i < 192; ++i) {
    const double k = 1.0 - std::pow(c, static_cast<double>(i + 1));
    ASSERT_FLOAT_EQ(first.f0[i], 440.0f) << i;
    ASSERT_NEAR(first.amplitude[i], 0.5 * k, 1e-5) << i;
    ASSERT_NEAR(first.distribution[2 * i], 0.75 * k, 1e-5) << i;
    ASSERT_NEAR(first.distribution[2 * i + 1], 0.25 * k, 1e-5) << i;
  }

  // A jump between voiced frames glides: 880 + (440 - 880) c^(i + 1).
  SmootherRun jump = smooth(smoother, true, 880.0f, 0.5f, harmonics, 192);
  for (std::size_t i = 0; i < 192; ++i) {
    const double expected = 880.0 - 440.0 * std::pow(c, static_cast<double>(i + 1));
    ASSERT_NEAR(jump.f0[i], expected, 1e-2) << i;
  }

  // An unvoiced frame's fundamental is ignored: the glide to the held 880
  // goes on. The next voiced frame starts at its own value.
  SmootherRun unvoiced = smooth(smoother, false, 100.0f, 0.0f, {0.0f, 0.0f}, 192);
  for (std::size_t i = 0; i < 192; ++i) {
    // The exponent runs on from the previous frame: at i = 0 it is 193, which gives about 520.1
    // Hz. A smoother that held its last value or started the glide afresh would miss this.
    const double expected = 880.0 - 440.0 * std::pow(c, static_cast<double>(192 + i + 1));
    ASSERT_NEAR(unvoiced.f0[i], expected, 1e-2) << i;
  }
  SmootherRun back = smooth(smoother, true, 220.0f, 0.5f, harmonics, 192);
  EXPECT_FLOAT_EQ(back.f0.front(), 220.0f);
  EXPECT_FLOAT_EQ(back.f0.back(), 220.0f);
}

// Builds the whole processor and sizes the params' vectors to the counts in config. They start at
// zero, so a test decides when a part begins to sound.
struct Rig {
  explicit Rig(const DDSPEffectConfig& config) {
    processor = std::make_unique<DDSPSynthesisProcessor>(
        std::make_unique<DDSPHarmonicSynthInputsSmoother>(),
        std::make_unique<DDSPHarmonicSynth>(std::make_unique<DSP::HarmonicOscillator>()),
        std::make_unique<DDSPFilteredNoiseSynth>(std::make_unique<DDSPTimeVaryingFIRFilter>()),
        config);
    params.harmonicDistribution.assign(static_cast<std::size_t>(config.model_num_harmonics), 0.0f);
    params.noiseMagnitudes.assign(static_cast<std::size_t>(config.model_num_noise_mags), 0.0f);
  }
  // Appends frames rendered with the current params.
  void render(int frames, std::vector<float>& out) {
    for (int f = 0; f < frames; ++f) {
      EXPECT_EQ(processor->process(true, params.f0Hz, params, frame), 192);
      out.insert(out.end(), frame.begin(), frame.end());
    }
  }
  std::unique_ptr<DDSPSynthesisProcessor> processor;
  DDSPSynthParams params;
  std::vector<float> frame = std::vector<float>(192);
};

// Zero time constants make parameter changes arrive as steps, so an onset can be placed to the
// sample.
DDSPEffectConfig instantConfig() {
  DDSPEffectConfig config = ddsp_test::effectConfig(4, 65);
  config.harmonic_synth_inputs_smoothing_time_constant_ms = 0.0f;
  config.synths_output_gains_smoothing_time_constant_ms = 0.0f;
  return config;
}

std::size_t firstAbove(const std::vector<float>& x, float threshold) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > threshold) return i;
  }
  // Without a crossing the result is one past the last index, so a silent signal cannot pass for
  // one with an onset.
  return x.size();
}

TEST(DDSPSynthesisProcessor, HarmonicPartLinesUpWithTheNoisePart) {
  // 48 kHz frames of 192 samples from a 16 kHz model: the noise filter's
  // 64-sample delay at the model rate is 192 samples here.
  std::vector<float> harmonicOnly, noiseOnly;
  // Each part is rendered alone on a fresh rig, so neither hides the other's onset and no state is
  // carried over.
  for (const bool harmonic : {true, false}) {
    Rig rig(instantConfig());
    rig.processor->prepare(48000.0, 192);
    rig.processor->reset();
    rig.params.f0Hz = 1000.0f;
    std::vector<float>& out = harmonic ? harmonicOnly : noiseOnly;
    rig.render(3, out);
    if (harmonic) {
      rig.params.amplitude = 1.0f;
      rig.params.harmonicDistribution[0] = 1.0f;
    } else {
      std::fill(rig.params.noiseMagnitudes.begin(), rig.params.noiseMagnitudes.end(), 1.0f);
    }
    rig.render(4, out);
    EXPECT_EQ(rig.processor->getLatencySamples(), 192 + 6);
  }
  const std::size_t start = 3 * 192;
  const std::size_t harmonicOnset = firstAbove(harmonicOnly, 1e-6f);
  const std::size_t noiseOnset = firstAbove(noiseOnly, 0.05f);
  EXPECT_EQ(harmonicOnset, start + 198);
  // A noise sample counts only above 0.05, and the first ones may be smaller, hence the margin of
  // 8 samples around 576 + 198 = 774.
  EXPECT_NEAR(static_cast<double>(noiseOnset), static_cast<double>(harmonicOnset), 8.0);
}

TEST(DDSPSynthesisProcessor, MixLevelsRampToSilenceAndNothingAllocates) {
  DDSPEffectConfig config = instantConfig();
  config.synths_output_gains_smoothing_time_constant_ms = 10.0f;  // 480 samples
  Rig rig(config);
  rig.processor->prepare(48000.0, 192);
  rig.processor->reset();
  rig.params.f0Hz = 500.0f;
  rig.params.amplitude = 1.0f;
  rig.params.harmonicDistribution[0] = 1.0f;
  std::vector<float> out;
  // Room for 40 frames while 30 are rendered: the inserts in render never reallocate, so the
  // counter sees no allocation of the test's own.
  out.reserve(192 * 40);
  rig.render(10, out);
  kivo_test::AllocationCounter counter;
  rig.processor->setHarmonicMixLevel(0.0f);
  rig.render(20, out);
  EXPECT_EQ(counter.stop(), 0u);

  // Peak level per 96 samples (one period at 500 Hz), from the change on,
  // seen through the harmonic delay.
  const std::size_t change =
      10 * 192 + static_cast<std::size_t>(rig.processor->getLatencySamples());
  auto peak = [&](std::size_t from) {
    float p = 0.0f;
    // The last window ends at 1920 + 198 + 3000 + 96 = 5214, within the 5760 samples rendered.
    for (std::size_t i = from; i < from + 96; ++i) p = std::max(p, std::fabs(out[i]));
    return p;
  };
  EXPECT_GT(peak(change), 0.8f);  // no cut
  // One time constant after the change the gain is 0.37, and it falls to 0.30 within the window,
  // which the tolerance covers.
  EXPECT_NEAR(peak(change + 480), std::exp(-1.0), 0.1);
  // 3000 samples are 6.25 time constants, which leaves about 0.002.
  EXPECT_LT(peak(change + 3000), 0.01f);
}

TEST(DDSPSynthesisProcessor, RefusesNoiseSettingsItCannotFilter) {
  for (const int n : {1, 0, DDSPTimeVaryingFIRFilter::kMaxMagnitudes + 1}) {
    // Constructing the Rig must be enough to throw, before prepare or process is called.
    EXPECT_THROW(Rig(ddsp_test::effectConfig(4, n)), std::invalid_argument) << n;
  }
  DDSPEffectConfig config = ddsp_test::effectConfig(4, 65);
  config.model_training_frame_size = 0;
  // Braces are needed here: Rig(config) as a statement would declare a new variable named config.
  EXPECT_THROW(Rig{config}, std::invalid_argument);
}

}  // namespace
}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
