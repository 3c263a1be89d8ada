// Signals for the feature-extraction tests: espeak-ng speech brought to
// 16 kHz mono by sox, and a naive double-precision DFT to compare spectra
// with. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"

namespace kivo_test {

inline bool SoxAvailable() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// Speech at 16 kHz in [-1, 1); empty with *why set when a tool is missing
// or fails.
inline std::vector<float> Speech16k(std::string* why) {
  if (!EspeakAvailable() || !SoxAvailable()) {
    *why = "espeak-ng or sox is not installed";
    return {};
  }
  const SpokenWav spoken = Speak("Feature front ends turn speech into frames of numbers.");
  if (spoken.status != 0) {
    *why = "espeak-ng failed";
    return {};
  }
  const std::string wav = ScratchFile("speech16k.wav");
  const std::string command = "sox -D '" + spoken.path + "' -r 16000 -c 1 -b 16 '" + wav +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    *why = "sox failed";
    return {};
  }
  WavSamples speech = ReadPcm16Wav(wav);
  if (!speech.readable || speech.rate != 16000 || speech.samples.empty()) {
    *why = "the resampled speech could not be read";
    return {};
  }
  return speech.samples;
}

// |X_k|^2 of x[0 .. n) for k <= n / 2, all in double.
inline std::vector<double> DftPower(const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<double> power(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      const double phase = -2.0 * M_PI * static_cast<double>((k * i) % n) / static_cast<double>(n);
      re += x[i] * std::cos(phase);
      im += x[i] * std::sin(phase);
    }
    power[k] = re * re + im * im;
  }
  return power;
}

}  // namespace kivo_test
