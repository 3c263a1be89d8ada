// Speech for level tests: a sentence spoken by espeak-ng, brought to the
// wanted rate and level, and the level measures the tests assert on. Tests
// GTEST_SKIP when kivo_test::EspeakAvailable() is false.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/src/dsplib/resampler/push_sinc_resampler.h"
#include "common_util/testing/espeak_speech.h"

namespace kivo_test {

inline double RmsDb(const float* x, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(std::max(sum / static_cast<double>(std::max<size_t>(n, 1)), 1e-20));
}
inline double RmsDb(const std::vector<float>& x) { return RmsDb(x.data(), x.size()); }

inline float Peak(const std::vector<float>& x) {
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::abs(v));
  return peak;
}

// At least `seconds` of speech at `rate` (a multiple of 10 Hz), the sentence
// repeated, scaled so that the whole signal's RMS level is rms_dbfs (or, with
// peak_normalise, its peak is 10^(rms_dbfs / 20)). Empty when espeak-ng is
// missing or fails.
inline std::vector<float> SpokenSpeech(int rate, double level_dbfs, double seconds,
                                       bool peak_normalise = false) {
  const SpokenWav spoken = Speak(
      "The quick brown fox jumps over the lazy dog, and then it runs far away into the forest.",
      "sentence.wav");
  if (spoken.status != 0 || spoken.channels != 1) return {};
  const uint32_t source_rate = static_cast<uint32_t>(spoken.rate);
  const std::vector<float>& voice = spoken.samples;
  if (voice.empty() || source_rate % 10 != 0) return {};

  // 100 ms frames make integer lengths for every rate in use.
  webrtcimported::PushSincResampler resampler(source_rate / 10, static_cast<size_t>(rate / 10));
  std::vector<float> out;
  std::vector<float> frame(resampler.destination_frames());
  const size_t wanted = static_cast<size_t>(seconds * rate);
  for (size_t at = 0; out.size() < wanted; at += resampler.source_frames()) {
    std::vector<float> in(resampler.source_frames());
    for (size_t i = 0; i < in.size(); ++i) in[i] = voice[(at + i) % voice.size()];
    resampler.Resample(in, frame);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  const double gain = peak_normalise ? std::pow(10.0, level_dbfs / 20.0) / Peak(out)
                                     : std::pow(10.0, (level_dbfs - RmsDb(out)) / 20.0);
  for (float& v : out) v = static_cast<float>(v * gain);
  return out;
}

}  // namespace kivo_test
