#include "audio_effect/src/dsplib/resampler/push_sinc_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using webrtcimported::PushSincResampler;

constexpr double kPi = 3.14159265358979323846;

// Runs frames of a sine at `hz` through a resampler from `in_rate` to
// `out_rate` (10 ms frames) and answers the output stream.
std::vector<float> ResampleSine(int in_rate, int out_rate, double hz, int frames) {
  PushSincResampler resampler(in_rate / 100, out_rate / 100);
  std::vector<float> out;
  std::vector<float> in(resampler.source_frames()), frame(resampler.destination_frames());
  size_t n = 0;
  for (int f = 0; f < frames; ++f) {
    for (float& x : in)
      x = static_cast<float>(0.5 * std::sin(2.0 * kPi * hz * static_cast<double>(n++) / in_rate));
    EXPECT_EQ(resampler.Resample(in, frame), frame.size());
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// Largest deviation from the ideal sine at the output rate, delayed by half
// the kernel at the input rate.
double WorstError(const std::vector<float>& out, int in_rate, int out_rate, double hz) {
  const double delay = static_cast<double>(PushSincResampler::kKernelSize / 2) / in_rate;
  double worst = 0.0;
  for (size_t i = static_cast<size_t>(out_rate / 100); i < out.size(); ++i) {
    const double t = static_cast<double>(i) / out_rate - delay;
    worst = std::max(worst, std::abs(out[i] - 0.5 * std::sin(2.0 * kPi * hz * t)));
  }
  return worst;
}

TEST(PushSincResampler, PassbandToneKeepsShapeAndHalfKernelDelay) {
  struct Case {
    int in_rate, out_rate;
    double hz;
  };
  // Worst sample error below -60 dB of the tone's 0.5 amplitude.
  for (const Case& c :
       {Case{44100, 48000, 1000.0}, Case{48000, 44100, 1000.0}, Case{16000, 48000, 3000.0},
        Case{48000, 16000, 2500.0}, Case{32000, 8000, 440.0}}) {
    SCOPED_TRACE(std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate));
    const std::vector<float> out = ResampleSine(c.in_rate, c.out_rate, c.hz, 50);
    EXPECT_LT(WorstError(out, c.in_rate, c.out_rate, c.hz), 0.5e-3);
  }
}

TEST(PushSincResampler, RejectsTonesAboveTheLowerNyquistFrequency) {
  // 12 kHz does not exist at 16 kHz: what comes out is at least 40 dB down.
  const std::vector<float> out = ResampleSine(32000, 16000, 12000.0, 50);
  double peak = 0.0;
  for (size_t i = 160; i < out.size(); ++i)
    peak = std::max(peak, static_cast<double>(std::abs(out[i])));
  EXPECT_LT(peak, 0.5 * 0.01);
}

TEST(PushSincResampler, ConstantStaysConstantAndResetForgets) {
  PushSincResampler resampler(441, 480);
  std::vector<float> in(441, 0.25f), out(480);
  for (int f = 0; f < 3; ++f) resampler.Resample(in, out);
  for (float y : out) EXPECT_NEAR(y, 0.25f, 1e-5f);
  resampler.Reset();
  std::vector<float> zeros(441, 0.0f);
  resampler.Resample(zeros, out);
  for (float y : out) EXPECT_EQ(y, 0.0f);
}

TEST(PushSincResampler, ShortViewsAndZeroLengths) {
  PushSincResampler resampler(160, 480);
  std::vector<float> in(159, 1.0f), out(480, 7.0f), full(160, 1.0f), short_out(479);
  EXPECT_EQ(resampler.Resample(in, out), 0u);
  EXPECT_EQ(resampler.Resample(full, short_out), 0u);
  EXPECT_EQ(out[0], 7.0f);
  // In place: the source is read whole before the destination is written.
  std::vector<float> both(480, 0.5f);
  EXPECT_EQ(resampler.Resample(kivocore::span<const float>(both.data(), 160), both), 480u);
  EXPECT_THROW(PushSincResampler(0, 480), std::invalid_argument);
  EXPECT_THROW(PushSincResampler(160, 0), std::invalid_argument);
}

}  // namespace
