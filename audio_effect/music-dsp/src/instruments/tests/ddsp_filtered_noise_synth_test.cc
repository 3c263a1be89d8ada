/*
 * Checks the time-varying filter by itself, then the noise synth that owns one. The filter turns
 * magnitudes into an impulse response, applies it to a frame in place and carries the part that
 * outlasts the frame into the next, so its tests look at sizes, delay and reset. The synth's
 * output is random and cannot be compared sample by sample; it is judged by averages, as power per
 * frequency band and as mean energy.
 */
#include "music_dsp/instruments/ddsp_filtered_noise_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "music_dsp/dsp/fft.h"
#include "music_dsp/instruments/ddsp_time_varying_fir_filter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

TEST(DDSPTimeVaryingFIRFilter, SizesFollowTheMagnitudeCount) {
  struct Case {
    // The length is 2 * (magnitudes - 1), and the FFT is the smallest power of two that holds
    // frame + length - 1 samples: 64 + 128 - 1 = 191 gives 256, and 256 + 256 - 1 = 511 gives 512.
    // In the smallest case 1 + 2 - 1 = 2 just fits.
    int frame, magnitudes, length, fft;
  };
  for (const Case c : {Case{64, 65, 128, 256}, Case{100, 33, 64, 256}, Case{1, 2, 2, 2},
                       Case{256, 129, 256, 512}}) {
    DDSPTimeVaryingFIRFilter filter;
    filter.prepare(c.frame, c.magnitudes);
    EXPECT_EQ(filter.getImpulseResponseLength(), c.length) << c.frame << "/" << c.magnitudes;
    EXPECT_EQ(filter.getFFTSize(), c.fft) << c.frame << "/" << c.magnitudes;
    EXPECT_EQ(filter.getLatencySamples(), c.magnitudes - 1);
  }
  DDSPTimeVaryingFIRFilter filter;
  // One magnitude would make a response of 2 * (1 - 1) = 0 taps, so two is the least accepted.
  EXPECT_THROW(filter.prepare(64, 1), std::invalid_argument);
  EXPECT_THROW(filter.prepare(0, 65), std::invalid_argument);
  EXPECT_THROW(filter.prepare(64, DDSPTimeVaryingFIRFilter::kMaxMagnitudes + 1),
               std::invalid_argument);
}

TEST(DDSPTimeVaryingFIRFilter, FlatMagnitudesDelayByNMinusOneAcrossFrames) {
  DDSPTimeVaryingFIRFilter filter;
  filter.prepare(64, 65);
  const std::vector<float> ones(65, 1.0f);
  // The fixed seed keeps runs repeatable.
  std::mt19937 random(3);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> input(64 * 20);
  for (float& x : input) x = uniform(random);
  // The filter works in place, so the input is kept apart to compare against.
  std::vector<float> output = input;
  kivo_test::AllocationCounter counter;
  for (std::size_t at = 0; at < output.size(); at += 64) {
    filter.process(kivocore::span<float>(output.data() + at, 64), ones);
  }
  EXPECT_EQ(counter.stop(), 0u);
  // A single 1 at tap 64, where the window is 1.
  const auto response = filter.getImpulseResponse();
  EXPECT_NEAR(response[64], 1.0f, 1e-5f);
  for (std::size_t i = 0; i < 128; ++i) {
    if (i != 64) {
      ASSERT_NEAR(response[i], 0.0f, 1e-5f) << i;
    }
  }
  for (std::size_t i = 0; i < output.size(); ++i) {
    const float expected = i < 64 ? 0.0f : input[i - 64];
    ASSERT_NEAR(output[i], expected, 1e-5f) << i;
  }
}

TEST(DDSPTimeVaryingFIRFilter, ResetDropsTheTailOfEarlierFrames) {
  DDSPTimeVaryingFIRFilter filter;
  filter.prepare(64, 65);
  const std::vector<float> ones(65, 1.0f);
  std::vector<float> frame(64, 0.0f);
  frame[63] = 1.0f;  // comes out 64 samples later, in the next frame
  filter.process(frame, ones);
  // Without this the 1 would appear at next[63], since 63 + 64 = 127 is the last sample of the
  // second frame.
  filter.reset();
  std::vector<float> next(64, 0.0f);
  filter.process(next, ones);
  for (float v : next) ASSERT_EQ(v, 0.0f);
}

// The power spectrum of x relative to white noise of variance `variance`:
// Hann-windowed 4096-point segments, half overlapping, averaged.
std::vector<double> relativePowerSpectrum(const std::vector<float>& x, double variance) {
  constexpr int kSize = 4096;
  DSP::FFT<float> fft;
  fft.init(kSize);
  std::vector<float> window(kSize), segment(kSize);
  double windowPower = 0.0;
  for (int i = 0; i < kSize; ++i) {
    window[static_cast<std::size_t>(i)] =
        static_cast<float>(0.5 * (1.0 - std::cos(2.0 * 3.14159265358979323846 * i / kSize)));
    // The sum of the squared window, 3/8 * 4096 = 1536, is the factor by which the window scales
    // the expected power of white noise in a bin.
    windowPower += static_cast<double>(window[static_cast<std::size_t>(i)]) *
                   window[static_cast<std::size_t>(i)];
  }
  std::vector<std::complex<float>> bins(kSize / 2 + 1);
  std::vector<double> power(kSize / 2 + 1, 0.0);
  int segments = 0;
  // x must hold at least kSize samples, so that segments is not 0 at the division below. Samples
  // at the end that do not fill a segment are left out.
  for (std::size_t at = 0; at + kSize <= x.size(); at += kSize / 2, ++segments) {
    for (std::size_t i = 0; i < kSize; ++i) segment[i] = x[at + i] * window[i];
    fft.forwardReal(segment.data(), bins.data());
    for (std::size_t k = 0; k < bins.size(); ++k) power[k] += std::norm(bins[k]);
  }
  // After this, white noise of the given variance averages 1 in the bins, which is 0 dB.
  for (double& p : power) p /= segments * windowPower * variance;
  return power;
}

TEST(DDSPFilteredNoiseSynth, BandPassMagnitudesShapeTheNoiseWithin3dB) {
  // A 16 kHz model, 65 magnitudes 125 Hz apart: 2 to 5 kHz open, the rest
  // 30 dB down.
  constexpr int kFrame = 64;
  constexpr double kRate = 16000.0;
  std::vector<float> magnitudes(65, 0.03f);
  for (int j = 16; j <= 40; ++j) magnitudes[static_cast<std::size_t>(j)] = 1.0f;
  DDSPFilteredNoiseSynth synth(std::make_unique<DDSPTimeVaryingFIRFilter>());
  // Host frame and model frame are equal, so the ratio is 1 and the spectrum can be read at the
  // model's own rate.
  synth.prepare(kFrame, kFrame, 65);
  synth.reset();
  std::vector<float> out, frame(kFrame);
  for (int f = 0; f < 4000; ++f) {
    synth.process(magnitudes, frame);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  out.erase(out.begin(), out.begin() + 256);  // the filter filling
  // Uniform noise between -1 and 1 has variance 1/3. The 4000 frames give 123 segments to average,
  // which steadies the estimate enough for a 3 dB limit.
  const std::vector<double> power = relativePowerSpectrum(out, 1.0 / 3.0);
  // Each magnitude bin's 125 Hz cell, away from the band edges, where the
  // windowed response leaks across a couple of bins.
  const double hzPerBin = kRate / 4096.0;
  for (int j = 1; j < 64; ++j) {
    // The band is open from 16 to 40: the inner range stays three bins clear of both edges, the
    // outer one four below and five above.
    const bool inside = j >= 19 && j <= 37;
    const bool outside = j <= 12 || j >= 45;
    if (!inside && !outside) continue;
    double sum = 0.0;
    int count = 0;
    for (std::size_t k = 0; k < power.size(); ++k) {
      const double hz = static_cast<double>(k) * hzPerBin;
      // The spectrum's bins lie 3.90625 Hz apart, so 62.5 Hz is 16 of them: 33 bins per cell, the
      // two shared with its neighbours included.
      if (std::fabs(hz - 125.0 * j) <= 62.5) {
        sum += power[k];
        ++count;
      }
    }
    const double db = 10.0 * std::log10(sum / count);
    // A magnitude is an amplitude, hence 20 and not 10: 0.03 is about -30.5 dB.
    const double expected = 20.0 * std::log10(magnitudes[static_cast<std::size_t>(j)]);
    EXPECT_NEAR(db, expected, 3.0) << "bin " << j << " (" << 125 * j << " Hz)";
  }
}

TEST(DDSPFilteredNoiseSynth, LatencyCountsTheFilterAtTheOutputRate) {
  struct Case {
    int frameLength, modelFrame;
    double ratio;
    int resampling, latency;
  };
  // The filter's 64 samples are counted at the model rate and stretched by the ratio, frameLength
  // / modelFrame: 64 * 2.75 = 176, then 6 for the resampling.
  for (const Case c : {Case{192, 64, 3.0, 6, 64 * 3 + 6}, Case{64, 64, 1.0, 2, 64 + 2},
                       Case{176, 64, 2.75, 6, 176 + 6}, Case{32, 64, 0.5, 1, 32 + 1}}) {
    DDSPFilteredNoiseSynth synth(std::make_unique<DDSPTimeVaryingFIRFilter>());
    synth.prepare(c.frameLength, c.modelFrame, 65);
    EXPECT_DOUBLE_EQ(synth.getResamplingRatio(), c.ratio) << c.frameLength;
    EXPECT_EQ(synth.getResamplingLatency(), c.resampling) << c.frameLength;
    EXPECT_EQ(synth.getLatencySamples(), c.latency) << c.frameLength;
  }
}

TEST(DDSPFilteredNoiseSynth, FramesAtTheHostLengthAllocateNothing) {
  DDSPFilteredNoiseSynth synth(std::make_unique<DDSPTimeVaryingFIRFilter>());
  synth.prepare(192, 64, 65);
  synth.reset();
  const std::vector<float> magnitudes(65, 0.5f);
  // Starts at 7, so a synth that added to the buffer instead of overwriting it would miss the
  // expected energy by far.
  std::vector<float> frame(192, 7.0f);
  // One frame runs before the counter starts, so the 50 frames measured are later ones.
  synth.process(magnitudes, frame);
  kivo_test::AllocationCounter counter;
  double energy = 0.0;
  for (int f = 0; f < 50; ++f) {
    synth.process(magnitudes, frame);
    for (float v : frame) energy += static_cast<double>(v) * v;
  }
  EXPECT_EQ(counter.stop(), 0u);
  // Uniform noise (variance 1/3) through a flat 0.5 response: about 1/12.
  EXPECT_NEAR(energy / (50 * 192), 1.0 / 12.0, 0.03);
}

}  // namespace
}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
