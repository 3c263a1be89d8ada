/*
 * Feeds synthetic signals (silence, a square wave, seeded white noise, a tone) through the signal
 * analyzer, the noise estimator and the spectrum analyzer, and compares the results with values
 * that can be worked out by hand. Most tests pass audio in 10 ms frames, and the analyzers carry
 * state from frame to frame, so the order of calls within a test matters. Tests that check
 * messages create a PrintLogCapture before the object whose messages they read.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/new_signal_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/online_loudnorm/spectral_noise_estimator.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/spectrum_analyzer.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace new_loudnorm {
namespace {

using kivotest::PrintLogCapture;

// The level is not compared, so the same text logged at two levels counts twice.
int Count(const std::string& text) {
  int n = 0;
  for (const auto& line : PrintLogCapture::Lines()) n += line.text == text ? 1 : 0;
  return n;
}
// Level and whole text must both match; a change in number formatting is enough to make it false.
bool Logged(int level, const std::string& text) {
  for (const auto& line : PrintLogCapture::Lines()) {
    if (line.level == level && line.text == text) return true;
  }
  return false;
}

constexpr int kRate = 48000;
// 48000 / 100 = 480 samples, which is 10 ms.
constexpr int kFrame = kRate / 100;

// The mean is zero, so the standard deviation passed as rms is also the RMS level. Nothing is
// clipped, and the seed makes a run repeatable.
std::vector<float> WhiteNoise(size_t n, float rms, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, rms);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

TEST(DbFromAmplitudeTest, FloorAndScale) {
  // 20 * log10(2^-15) is about -90.309 dB. Zero gives the same value, so silence yields a finite
  // level instead of minus infinity.
  EXPECT_FLOAT_EQ(dbFromAmplitude(std::ldexp(1.0f, -15)), -90.308998f);
  EXPECT_FLOAT_EQ(dbFromAmplitude(0.0f), -90.308998f);
  EXPECT_FLOAT_EQ(dbFromAmplitude(1.0f), 0.0f);
  EXPECT_NEAR(dbFromAmplitude(0.5f), -6.0206f, 1e-4f);
  EXPECT_EQ(clamp(3.0f, -1.0f, 2.0f), 2.0f);
  EXPECT_EQ(clamp(-3.0f, -1.0f, 2.0f), -1.0f);
}

TEST(SignalAnalyzerTest, FrameLevelsOfSilenceAndFullScale) {
  SignalAnalyzer analyzer(kRate);
  // Starts at 0 so that the minus infinity below must have been written by getParameter.
  float lufs = 0.0f;
  analyzer.getParameter("input_lufs", &lufs);
  EXPECT_EQ(lufs, -std::numeric_limits<float>::infinity());

  std::vector<float> zeros(kFrame, 0.0f);
  analyzer.analyze(zeros);
  // Silence has a different floor for each measure: -90 for the peak, about -90.309 for the RMS
  // and -70 for the loudness.
  EXPECT_EQ(analyzer.features().peakDb, -90.0f);
  EXPECT_FLOAT_EQ(analyzer.features().rmsDb, -90.308998f);
  EXPECT_EQ(analyzer.features().loudness, -70.0f);
  EXPECT_EQ(analyzer.features().snr, 0.0f);

  std::vector<float> square(kFrame);
  // The sign flips every 24 samples, so a period is 48 samples and the frame holds ten whole
  // periods. Every sample has magnitude 1, which puts both peak and RMS at 0 dB.
  for (int i = 0; i < kFrame; ++i) square[i] = (i / 24) % 2 ? 1.0f : -1.0f;
  analyzer.analyze(square);
  EXPECT_EQ(analyzer.features().peakDb, 0.0f);
  EXPECT_FLOAT_EQ(analyzer.features().rmsDb, 0.0f);
  // The peak follower attacks at once.
  EXPECT_EQ(analyzer.features().peakEnvelopeDb, 0.0f);
}

TEST(SignalAnalyzerTest, OutputMeterMeasuresTheGainedSignal) {
  SignalAnalyzer analyzer(kRate);
  const std::vector<float> x = WhiteNoise(kRate * 6, 0.02f, 7);
  std::vector<float> frame(kFrame);
  for (size_t pos = 0; pos + kFrame <= x.size(); pos += kFrame) {
    std::copy_n(x.begin() + pos, kFrame, frame.begin());
    // The frame is measured before the gain is applied, so the input meter sees the plain noise
    // and the output meter the gained one.
    analyzer.analyze(frame);
    analyzer.applyGain(frame);
  }
  float in = 0.0f, out = 0.0f;
  analyzer.getParameter("input_lufs", &in);
  analyzer.getParameter("output_lufs", &out);
  // About -31 LUFS in. Steady white noise scores as noise (snr under 8), so
  // the boost towards -16 LUFS stops at 3 dB, and the output meter shows it.
  EXPECT_NEAR(in, -31.0f, 1.5f);
  EXPECT_LT(analyzer.features().snr, 8.0f);
  EXPECT_FLOAT_EQ(analyzer.gainDb(), 3.0f);
  EXPECT_NEAR(out, in + 3.0f, 0.1f);
  // features().gain is a linear factor while gainDb() is in decibels: 3 dB is a factor of about
  // 1.413.
  EXPECT_NEAR(analyzer.features().gain, dbToGain(analyzer.gainDb()), 1e-4f);
}

TEST(SignalAnalyzerTest, ParametersAndTheirMessages) {
  PrintLogCapture log;
  SignalAnalyzer analyzer(kRate);
  // Stdout is captured as well, to show that these calls print nothing there and report through
  // the log alone.
  testing::internal::CaptureStdout();
  analyzer.setTarget(-14.0f);
  const float ignored = -30.0f;
  analyzer.setParameter("gain", &ignored);
  float untouched = 5.0f;
  analyzer.getParameter("gain", &untouched);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // One setTarget call leaves two messages, and each formats the number its own way: -14 and
  // -14.000000.
  EXPECT_TRUE(Logged(OSTREL_LOG_DEBUG, "AdaptiveGainApplier: Setting target_lufs to -14"));
  EXPECT_TRUE(Logged(OSTREL_LOG_DEBUG, "SignalAnalyzer: Setting target_lufs to -14.000000"));
  // "gain" is refused once by the setter and once by the getter, and the refused getter leaves its
  // destination as it was.
  EXPECT_EQ(Count("SignalAnalyzer: Invalid name for parameter"), 2);
  EXPECT_EQ(untouched, 5.0f);
}

TEST(SignalAnalyzerTest, QuietReferenceRatioForbidsBoosting) {
  SignalAnalyzer analyzer(kRate);
  const std::vector<float> audio = WhiteNoise(kFrame, 0.1f, 1);
  // Equal energies: the ratio rises by the attack rate 0.1 per frame and
  // allows boosting once above 0.1.
  analyzer.analyzeWithReference(audio, audio);
  // The steps are 0.1 and then 0.1 + 0.1 * (1 - 0.1) = 0.19. The first lands on the limit itself,
  // which is not yet enough to allow boosting.
  EXPECT_NEAR(analyzer.features().referenceRatio, 0.1f, 1e-6f);
  EXPECT_FALSE(analyzer.features().boostAllowed);
  analyzer.analyzeWithReference(audio, audio);
  EXPECT_NEAR(analyzer.features().referenceRatio, 0.19f, 1e-6f);
  EXPECT_TRUE(analyzer.features().boostAllowed);
  // A reference far louder than the channel: the ratio falls by 0.07 per
  // frame until boosting is forbidden again.
  const std::vector<float> loud = WhiteNoise(kFrame, 10.0f, 2);
  // The amplitudes differ by a factor of 100, so the energies differ by 10000.
  for (int i = 0; i < 20; ++i) analyzer.analyzeWithReference(audio, loud);
  EXPECT_FALSE(analyzer.features().boostAllowed);
}

TEST(SignalAnalyzerTest, RefusedMetersAreNeverFed) {
  PrintLogCapture log;
  // libebur128 refuses rates above 2822400 Hz.
  const int rate = 3000000;
  SignalAnalyzer analyzer(rate);
  EXPECT_TRUE(Logged(OSTREL_LOG_ERROR, "Failed to initialize EBU-R128 for input"));
  EXPECT_TRUE(Logged(OSTREL_LOG_ERROR, "Failed to initialize EBU-R128 for output"));
  std::vector<float> frame = WhiteNoise(rate / 100, 0.1f, 3);
  analyzer.analyze(frame);
  analyzer.applyGain(frame);
  // The noise is at about -20 dB RMS, yet the loudness stays at its floor because no meter
  // received it.
  EXPECT_EQ(analyzer.features().loudness, -70.0f);
  float lufs = 0.0f;
  analyzer.getParameter("output_lufs", &lufs);
  EXPECT_EQ(lufs, -std::numeric_limits<float>::infinity());
}

TEST(SpectralNoiseEstimatorTest, SizesAndTheFirstNonSilentFrame) {
  PrintLogCapture log;
  SpectralNoiseEstimator estimator(kRate);
  // At 48 kHz the frame is 20 ms, two hops of 480, and its real spectrum has 960 / 2 + 1 = 481
  // bins. 960 is not a power of two, hence the one message below.
  EXPECT_EQ(estimator.frameLength(), 960);
  EXPECT_EQ(estimator.hop(), 480);
  EXPECT_EQ(estimator.noise().size(), 481u);
  EXPECT_EQ(Count("fft size if not power of 2!"), 1);

  std::vector<float> silence(kFrame, 0.0f);
  // A silent frame scores 0 and does not use up the first-frame state; the first frame with sound
  // does.
  EXPECT_EQ(estimator.process(silence), 0.0f);
  EXPECT_TRUE(estimator.firstFrame());
  const std::vector<float> noise = WhiteNoise(kFrame, 0.01f, 4);
  EXPECT_GT(estimator.process(noise), 0.0f);
  EXPECT_FALSE(estimator.firstFrame());
}

TEST(SpectralNoiseEstimatorTest, SteadyNoiseScoresLowAToneOverItScoresHigh) {
  SpectralNoiseEstimator estimator(kRate);
  const std::vector<float> noise = WhiteNoise(kRate * 3, 0.01f, 5);
  float ratio = 0.0f;
  for (size_t pos = 0; pos + kFrame <= noise.size(); pos += kFrame) {
    ratio = estimator.process({noise.data() + pos, kFrame});
  }
  EXPECT_LT(ratio, 3.0f);

  // A loud tone appears: far above the tracked floor.
  std::vector<float> frame(kFrame);
  for (int f = 0; f < 5; ++f) {
    for (int i = 0; i < kFrame; ++i) {
      // The sample index runs on across frames, so the tone has no phase jump. Its RMS is about
      // 0.354 against 0.01 for the noise, some 31 dB above it.
      frame[i] = noise[f * kFrame + i] +
                 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * (f * kFrame + i) / kRate));
    }
    ratio = estimator.process(frame);
  }
  EXPECT_GT(ratio, 8.0f);
}

// Rates whose 20 ms is an odd count still get a transform that runs: the
// analysis frame is two whole hops, and nothing is logged per frame.
TEST(SpectralNoiseEstimatorTest, EveryRateGetsATransformThatRuns) {
  // For 22050 the hop is 220 and the frame 440, although 20 ms would be 441 samples. At 100 the
  // hop is a single sample.
  for (int rate : {22050, 7999, 11025, 44100, 100}) {
    SCOPED_TRACE(rate);
    PrintLogCapture log;
    SpectralNoiseEstimator estimator(rate);
    PrintLogCapture::Clear();  // what construction says is not the audio path
    EXPECT_EQ(estimator.frameLength(), 2 * estimator.hop());
    EXPECT_EQ(estimator.hop(), rate / 100);
    const std::vector<float> noise = WhiteNoise(static_cast<size_t>(estimator.hop()), 0.1f, 6);
    float ratio = 0.0f;
    for (int f = 0; f < 5; ++f) ratio = estimator.process(noise);
    EXPECT_GT(ratio, 0.0f);
    // Checked separately because infinity would pass the comparison with 0.
    EXPECT_TRUE(std::isfinite(ratio));
    EXPECT_TRUE(PrintLogCapture::Lines().empty());
  }
}

TEST(SpectrumAnalyzerTest, HannWindowedFrameOfHistoryAndNewSamples) {
  // A frame of 8 is made of 4 history and 4 new samples and gives 8 / 2 + 1 = 5 bins. The window
  // reaches 1 at index 4, so it is the periodic Hann form, not the symmetric one.
  SpectrumAnalyzer analyzer(8);
  EXPECT_FLOAT_EQ(analyzer.hannWindow()[0], 0.0f);
  EXPECT_FLOAT_EQ(analyzer.hannWindow()[4], 1.0f);
  RealImagBuffer out(5);
  const std::vector<float> history(4, 1.0f), fresh(4, 1.0f);
  // A constant frame under the window: DC is the window's sum (4), bin 1 is
  // -2 (half of it, negated), the rest 0.
  EXPECT_EQ(analyzer.analyze(fresh, history, SpectrumAnalyzer::kHann, out), 5);
  EXPECT_NEAR(out.re[0], 4.0f, 1e-5f);
  EXPECT_NEAR(out.re[1], -2.0f, 1e-5f);
  EXPECT_NEAR(out.re[2], 0.0f, 1e-5f);
  // No window: DC is the plain sum.
  analyzer.analyze(fresh, history, SpectrumAnalyzer::kNoWindow, out);
  EXPECT_NEAR(out.re[0], 8.0f, 1e-5f);
}

}  // namespace
}  // namespace new_loudnorm
}  // namespace ostrel
