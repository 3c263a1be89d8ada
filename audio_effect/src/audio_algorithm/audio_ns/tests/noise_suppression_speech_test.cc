// Speech in steady noise through "noise_suppression", at three rates, two
// noise colours and three SNRs, in host blocks of uneven lengths. Beside it,
// for comparison only (printed, not asserted), webrtc's legacy suppressor and
// speexdsp's denoiser on the same mix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "audio_effect/src/audio_algorithm/audio_ns/noise_suppression.h"
#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_effect_runner.h"
#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_espeak_speech.h"
#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_reference_suppressors.h"
#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_test_signals.h"

namespace ostrel {
namespace {

constexpr double kLeadIn = 3.0;   // noise alone first, so the estimates settle
constexpr double kSettle = 4.0;   // measured from here on
constexpr double kSpeechRms = 0.1;

using Case = std::tuple<int, bool, double>;  // rate, pink, SNR in dB

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const auto [rate, pink, snr] = info.param;
  return std::to_string(rate) + (pink ? "Hz_pink_" : "Hz_white_") +
         std::to_string(static_cast<int>(snr)) + "dB";
}

// Uneven host blocks, different for each case.
std::vector<int> BlocksFor(int rate, double snr) {
  const std::vector<std::vector<int>> patterns = {
      {rate / 100}, {37, 512, 4096, 1}, {1000, 333}, {256}, {441, 7, 2048}};
  return patterns[static_cast<size_t>(rate / 1000 + snr) % patterns.size()];
}

struct Measured {
  int lag;
  ns_test::Reduction r;
};

Measured Measure(const std::vector<float>& mix, const std::vector<float>& y,
                 const ns_test::VoicedSpeech& speech, int rate) {
  // The lag from two seconds of speech after the lead-in.
  const int lag = ns_test::BestLag(speech.samples, y, rate / 50, static_cast<size_t>(kLeadIn * rate),
                                   static_cast<size_t>(2 * rate));
  return {lag, ns_test::MeasureReduction(mix, y, speech, lag, static_cast<size_t>(kSettle * rate),
                                         static_cast<size_t>(rate / 10))};
}

// Speech loss allowed at an SNR. At 0 dB much of the speech spectrum lies
// under the noise and this suppressor gives up 1 to 2.8 dB of it (webrtc's
// legacy suppressor 2.6 to 7.3 dB); from 5 dB on it keeps within 1 dB.
double AllowedLossDb(double snr) { return snr < 5.0 ? 3.0 : 1.0; }

void RunCase(const ns_test::VoicedSpeech& speech, const Case& c, const char* label) {
  const auto [rate, pink, snr] = c;
  std::vector<float> noise = pink ? ns_test::PinkNoise(speech.samples.size(), 5, rate)
                                  : ns_test::WhiteNoise(speech.samples.size(), 5);
  ns_test::ScaleToRms(noise, kSpeechRms / std::pow(10.0, snr / 20.0));
  std::vector<float> mix(speech.samples.size());
  for (size_t i = 0; i < mix.size(); ++i) mix[i] = speech.samples[i] + noise[i];

  NoiseSuppression effect(rate, 1);
  const Measured ours = Measure(mix, ns_test::RunEffect(effect, mix, BlocksFor(rate, snr)), speech, rate);
  const Measured webrtc = Measure(mix, ns_test::RunWebrtcLegacyNs(mix, rate), speech, rate);
  const Measured speex = Measure(mix, ns_test::RunSpeexDenoiser(mix, rate), speech, rate);
  std::printf(
      "%s %5d Hz %s %2.0f dB | noise drop / speech loss (dB): ours %5.1f / %5.2f (lag %3d) | "
      "webrtc legacy %5.1f / %5.2f | speexdsp %5.1f / %5.2f\n",
      label, rate, pink ? "pink " : "white", snr, ours.r.noiseDropDb, ours.r.speechLossDb, ours.lag,
      webrtc.r.noiseDropDb, webrtc.r.speechLossDb, speex.r.noiseDropDb, speex.r.speechLossDb);

  EXPECT_GT(ours.r.noiseDropDb, 10.0);
  EXPECT_LT(ours.r.speechLossDb, AllowedLossDb(snr));
  EXPECT_GT(ours.r.speechLossDb, -1.0) << "speech is not boosted either";
}

class NoiseSuppressionSpeech : public ::testing::TestWithParam<Case> {};

TEST_P(NoiseSuppressionSpeech, VoicedSignalKeepsItsLevelWhileSteadyNoiseDrops) {
  const int rate = std::get<0>(GetParam());
  ns_test::VoicedSpeech speech = ns_test::MakeVoicedSpeech(rate, 10.0, kLeadIn, 77);
  ns_test::ScaleToRms(speech.samples, kSpeechRms, speech.active);
  RunCase(speech, GetParam(), "voiced");
}

TEST_P(NoiseSuppressionSpeech, EspeakSpeechKeepsItsLevelWhileSteadyNoiseDrops) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  const int rate = std::get<0>(GetParam());
  ns_test::VoicedSpeech speech = ns_test::MakeEspeakSpeech(rate, kLeadIn);
  ASSERT_GT(speech.samples.size(), static_cast<size_t>(8 * rate));
  ns_test::ScaleToRms(speech.samples, kSpeechRms, speech.active);
  RunCase(speech, GetParam(), "espeak");
}

INSTANTIATE_TEST_SUITE_P(RatesNoisesSnrs, NoiseSuppressionSpeech,
                         ::testing::Combine(::testing::Values(16000, 44100, 48000),
                                            ::testing::Bool(), ::testing::Values(0.0, 5.0, 10.0)),
                         CaseName);

}  // namespace
}  // namespace ostrel
