/*
 * Feeds the streaming resampler by blocks and by single samples, and measures its distortion next
 * to libsamplerate. Input goes into a ring while a reader moves on by 1 / ratio input samples per
 * output, and each kernel's output lags by its latency. A caller therefore asks for the input
 * count first, supplies it, then reads. Modes are plain integers at the constructor, so values
 * outside the six kernels are tested too.
 */
#include "music_dsp/dsp/interpolating_resampler.h"

#include <gtest/gtest.h>
#include <samplerate.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common_util/testing/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

TEST(InterpolationModes, TextsLatenciesAndFallbacks) {
  const char* names[] = {"Linear", "Lagrange4", "Lagrange16", "Lagrange24", "Sinc32", "Lanczos32"};
  const int latencies[] = {1, 2, 8, 12, 16, 16};
  // The enum's numeric order is part of the contract, since other tests pass these numbers as
  // modes.
  for (int v = 0; v < 6; ++v) {
    const auto mode = static_cast<InterpolationMode>(v);
    EXPECT_EQ(interpolationModeToString(mode), names[v]);
    EXPECT_EQ(interpolationModeFromString(names[v]), mode);
    EXPECT_EQ(interpolationLatency(mode), latencies[v]);
  }
  // Unrecognised text becomes a usable default, whereas an unrecognised enum value becomes Unknown
  // with latency 0. Unknown is thus not a name that converts back.
  EXPECT_EQ(interpolationModeFromString("Cubic"), InterpolationMode::Lagrange16);
  EXPECT_EQ(interpolationModeFromString("Unknown"), InterpolationMode::Lagrange16);
  EXPECT_EQ(interpolationModeToString(static_cast<InterpolationMode>(7)), "Unknown");
  EXPECT_EQ(interpolationLatency(static_cast<InterpolationMode>(7)), 0);

  const char* qualities[] = {"Fastest", "Moderate", "HighQuality", "UltraHighQuality"};
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(resamplingQualityToString(static_cast<ResamplingQuality>(v)), qualities[v]);
    EXPECT_EQ(resamplingQualityFromString(qualities[v]), static_cast<ResamplingQuality>(v));
  }
  EXPECT_EQ(resamplingQualityFromString("Medium"), ResamplingQuality::Moderate);
  EXPECT_EQ(resamplingQualityToString(static_cast<ResamplingQuality>(-1)), "Unknown");
}

TEST(InterpolationModes, GatherTapsEndsAtTheIndex) {
  const float ring[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  float taps[5];
  gatherTaps(ring, 8, taps, 4, 1, 2);
  // Five taps ending at index 2 start at 2 - 4 = -2, which wraps to 6 in a ring of 8. They come
  // out oldest first.
  const float expected[5] = {6, 7, 0, 1, 2};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(taps[k], expected[k]);
}

TEST(InterpolatingResampler, RatioOneCopiesWhateverTheMode) {
  // At ratio 1 the input passes straight through with no latency, so even mode 9, which names no
  // kernel, gives a copy.
  for (int mode : {0, 3, 5, 9}) {
    InterpolatingResampler resampler(1.0, mode);
    const float in[4] = {0.25f, -1.0f, 3.0f, 7.0f};
    float out[4] = {};
    EXPECT_EQ(resampler.process(in, 4, out, 4), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], in[i]);
  }
}

TEST(InterpolatingResampler, LinearAtRatioTwoInterpolatesTheRamp) {
  InterpolatingResampler resampler(2.0, 0);
  const float in[4] = {1, 2, 3, 4};
  float out[5];
  resampler.process(in, 4, out, 5);
  // Output k reads position k / 2 - 1, the 1 being the latency. Positions before the first input
  // count as zero, so k = 1 falls halfway between 0 and 1 and gives 0.5.
  const float expected[5] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]);
}

// Each kernel reproduces what its order allows, delayed by its latency: a
// ramp for Linear, a degree-4 polynomial for Lagrange4 (and the higher
// Lagrange kernels, exact for polynomials of their degree), and a slow sine
// for the windowed sincs.
TEST(InterpolatingResampler, KernelsReproduceSmoothSignalsAtTheirLatency) {
  struct Case {
    int mode;
    int latency;
    double tolerance;
    bool polynomial;
  };
  const Case cases[] = {{0, 1, 1e-5, false}, {1, 2, 2e-3, true},   {2, 8, 5e-3, true},
                        {3, 12, 5e-2, true}, {4, 16, 5e-3, false}, {5, 16, 5e-3, false}};
  for (const auto& c : cases) {
    // Degree 4 over 0 .. 10 reaches about 1: float rounding sets the floor.
    auto poly = [](double t) { return 1e-4 * (t * t * t * t - 3 * t * t * t) + 0.01 * t - 0.2; };
    auto ramp = [](double t) { return 0.01 * t; };
    auto sine = [](double t) { return std::sin(0.05 * t); };
    auto f = [&](double t) { return c.mode == 0 ? ramp(t) : (c.polynomial ? poly(t) : sine(t)); };
    InterpolatingResampler resampler(1.37, c.mode);
    double position = 0.0;
    int pushed = 0;
    double worst = 0.0;
    for (int k = 0; k < 40; ++k) {
      // Keeps the input one sample ahead of the reader. At position 0 it pushes samples 0 and 1,
      // at 0.73 none, and at 1.46 sample 2.
      while (pushed <= static_cast<int>(position) + 1) {
        resampler.pushSample(static_cast<float>(f(pushed)));
        ++pushed;
      }
      const float y = resampler.getNextSample();
      if (position >= c.latency + 17)
        worst = std::max(worst, std::fabs(y - f(position - c.latency)));
      position += 1.0 / 1.37;
    }
    EXPECT_LT(worst, c.tolerance) << c.mode;
  }
}

TEST(InterpolatingResampler, WholeFractionsReturnStoredSamples) {
  for (int mode = 0; mode < 6; ++mode) {
    InterpolatingResampler resampler(0.5, mode);
    for (int i = 0; i < 64; ++i) resampler.pushSample(static_cast<float>(i * i % 17));
    for (int k = 0; k < 20; ++k) {
      const float y = resampler.getNextSample();
      // A ratio of 0.5 steps by 2, so the reader always lands on a stored sample and no kernel may
      // alter it. For Linear, k = 3 reads index 6 - 1 = 5, which holds 25 % 17 = 8.
      const int stored = 2 * k - interpolationLatency(static_cast<InterpolationMode>(mode));
      EXPECT_EQ(y, stored >= 0 ? static_cast<float>(stored * stored % 17) : 0.0f)
          << mode << " " << k;
    }
  }
}

TEST(InterpolatingResampler, RequiredInputAndUnknownModes) {
  InterpolatingResampler resampler(1.0, 1);
  EXPECT_EQ(resampler.requiredInputCount(4), 4);
  resampler.setRatio(0.5);
  resampler.setInterpolationMode(9);
  const float in[3] = {1, 2, 3};
  float out[3] = {5, 5, 5};
  // An unknown mode produces nothing and leaves the output buffer as it was, yet the three inputs
  // are stored: the later count of four samples includes them. The reader does not move either.
  EXPECT_EQ(resampler.process(in, 3, out, 3), 0);
  EXPECT_EQ(out[0], 5.0f);
  EXPECT_EQ(resampler.getNextSample(), 0.0f);
  resampler.setInterpolationMode(0);
  resampler.pushSample(NAN);
  // The NaN sits at index 3, and the third output, at position 4 less the latency of 1, reads
  // exactly that index. It has to be replaced before it reaches a kernel.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(resampler.getNextSample()));
  // Four samples are in and the reader stands at 6: three more outputs at
  // step 2 reach 12, nine samples on.
  EXPECT_EQ(resampler.requiredInputCount(3), 9);
  kivo_test::AllocationCounter counter;
  for (int i = 0; i < 1000; ++i) resampler.pushSample(0.1f);
  for (int i = 0; i < 400; ++i) resampler.getNextSample();
  EXPECT_EQ(counter.stop(), 0u);
}

// THD+N of a 1 kHz sine resampled by 0.75 and 1.5, each kernel beside
// libsamplerate's best sinc: the residual after a least-squares fit of the
// expected sine, in dB below the signal.
double thdPlusNoiseDb(const std::vector<float>& y, double frequency, double fs) {
  double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double w = 2.0 * M_PI * frequency * i / fs;
    const double c = std::cos(w), s = std::sin(w);
    cc += c * c;
    ss += s * s;
    cs += c * s;
    yc += y[i] * c;
    ys += y[i] * s;
  }
  // Solves the two-by-two normal equations by Cramer's rule, which needs a non-zero determinant.
  const double det = cc * ss - cs * cs;
  const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
  double signal = 0, residual = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double w = 2.0 * M_PI * frequency * i / fs;
    const double fit = a * std::cos(w) + b * std::sin(w);
    signal += fit * fit;
    residual += (y[i] - fit) * (y[i] - fit);
  }
  return 10.0 * std::log10(residual / signal);
}

TEST(InterpolatingResampler, ThdPlusNoiseBesideLibsamplerate) {
  const double fs = 48000.0;
  std::vector<float> sine(24000);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = 0.5f * std::sin(2.0 * M_PI * 1000.0 * i / fs);
  // Upper bounds in dB, indexed by mode; lower is better, so a new kernel needs its entry at the
  // matching place.
  const double worstAllowed[] = {-55.0, -110.0, -120.0, -120.0, -40.0, -65.0};
  for (double ratio : {0.75, 1.5}) {
    // Asking for 512 outputs fewer than the sine could yield keeps the last blocks from needing
    // input past its end. At 0.75 that is 18000 - 512 = 17488.
    const auto outCount = static_cast<int>(sine.size() * ratio) - 512;
    for (int mode = 0; mode < 6; ++mode) {
      InterpolatingResampler resampler(ratio, mode);
      std::vector<float> out(static_cast<std::size_t>(outCount));
      // Blocks of 256 outputs, each after the input it needs, so the reader
      // stays within the ring.
      std::size_t consumed = 0;
      for (int done = 0; done + 256 <= outCount; done += 256) {
        const int need = resampler.requiredInputCount(256);
        ASSERT_LE(consumed + static_cast<std::size_t>(need), sine.size());
        resampler.process(sine.data() + consumed, need, out.data() + done, 256);
        consumed += static_cast<std::size_t>(need);
      }
      // Only whole blocks were written: 17488 gives 68 of them, 17408 samples. The zeros left
      // after them would count as residual.
      out.resize(static_cast<std::size_t>(outCount / 256 * 256));
      // Skips the start, where the kernels still reach back to the silence before the first
      // sample.
      const std::vector<float> settled(out.begin() + 100, out.end());
      // The output runs at fs x ratio, at which rate the tone is still 1 kHz.
      const double db = thdPlusNoiseDb(settled, 1000.0, fs * ratio);
      RecordProperty("thdn_" + std::to_string(ratio) + "_" +
                         interpolationModeToString(static_cast<InterpolationMode>(mode)),
                     std::to_string(db));
      std::printf("ratio %.2f %-10s THD+N %.1f dB\n", ratio,
                  interpolationModeToString(static_cast<InterpolationMode>(mode)).c_str(), db);
      EXPECT_LT(db, worstAllowed[mode]) << ratio << " mode " << mode;
    }
    // The extra 64 frames leave room for rounding in the number of frames the library produces.
    std::vector<float> reference(static_cast<std::size_t>(sine.size() * ratio) + 64);
    SRC_DATA data{};
    data.data_in = sine.data();
    data.input_frames = static_cast<long>(sine.size());
    data.data_out = reference.data();
    data.output_frames = static_cast<long>(reference.size());
    data.src_ratio = ratio;
    ASSERT_EQ(src_simple(&data, SRC_SINC_BEST_QUALITY, 1), 0);
    // Both ends are trimmed because the sinc reaches past the signal there, and the end is taken
    // from the frames actually generated, not from the buffer size.
    const std::vector<float> settled(reference.begin() + 200,
                                     reference.begin() + data.output_frames_gen - 200);
    const double db = thdPlusNoiseDb(settled, 1000.0, fs * ratio);
    std::printf("ratio %.2f libsamplerate best THD+N %.1f dB\n", ratio, db);
    // The library's figure is printed and recorded for comparison only; no bound depends on it.
    RecordProperty("thdn_" + std::to_string(ratio) + "_libsamplerate", std::to_string(db));
  }
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
