// Speech for level tests: a sentence spoken by espeak-ng, brought to the
// wanted rate and level, and the level measures the tests assert on. The
// synthesiser is an optional tool: tests GTEST_SKIP when it is missing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_effect/src/dsplib/resampler/push_sinc_resampler.h"
#include "common_util/testing/scratch_dir.h"

namespace kivo_test {

inline bool HaveSpeechSynthesiser() {
  return std::system("command -v espeak-ng >/dev/null 2>&1") == 0;
}

inline uint32_t ReadLe(const std::vector<char>& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The 16-bit mono samples of a RIFF WAVE file as unit floats; empty when the
// file is not of that form.
inline std::vector<float> ReadMono16Wav(const std::string& path, uint32_t* rate) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  std::vector<float> samples;
  if (bytes.size() < 12 || std::string(bytes.data(), 4) != "RIFF") return samples;
  size_t pos = 12;
  bool mono16 = false;
  while (pos + 8 <= bytes.size()) {
    const std::string id(bytes.data() + pos, 4);
    const size_t size = std::min<size_t>(ReadLe(bytes, pos + 4, 4), bytes.size() - pos - 8);
    if (id == "fmt " && size >= 16) {
      mono16 = ReadLe(bytes, pos + 10, 2) == 1 && ReadLe(bytes, pos + 22, 2) == 16;
      *rate = ReadLe(bytes, pos + 12, 4);
    } else if (id == "data" && mono16) {
      for (size_t i = 0; i + 1 < size; i += 2) {
        samples.push_back(static_cast<int16_t>(ReadLe(bytes, pos + 8 + i, 2)) / 32768.0f);
      }
      return samples;
    }
    pos += 8 + size + (size & 1);
  }
  return samples;
}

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
  const std::string path = (ScratchDir("speech") / "sentence.wav").string();
  const std::string command =
      "espeak-ng -w '" + path +
      "' 'The quick brown fox jumps over the lazy dog, and then it runs far away into the forest.'"
      " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  uint32_t source_rate = 0;
  std::vector<float> voice = ReadMono16Wav(path, &source_rate);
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
