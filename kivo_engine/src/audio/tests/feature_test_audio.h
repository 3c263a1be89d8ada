// Signals for the feature-extraction tests: espeak-ng speech brought to a
// rate by sox, a sox noise-burst train, and a naive double-precision DFT to
// compare spectra with. Tests only.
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

// Where SpeechAt leaves the 16-bit WAV it read, for tests that hand the
// same file to a peer.
inline std::string SpeechWavPath(int rate) {
  return ScratchFile("speech" + std::to_string(rate) + ".wav");
}

// Speech at `rate` Hz in [-1, 1); empty with *why set when a tool is
// missing or fails.
inline std::vector<float> SpeechAt(int rate, std::string* why) {
  if (!EspeakAvailable() || !SoxAvailable()) {
    *why = "espeak-ng or sox is not installed";
    return {};
  }
  const SpokenWav spoken = Speak("Feature front ends turn speech into frames of numbers.");
  if (spoken.status != 0) {
    *why = "espeak-ng failed";
    return {};
  }
  const std::string wav = SpeechWavPath(rate);
  const std::string command = "sox -D '" + spoken.path + "' -r " + std::to_string(rate) +
                              " -c 1 -b 16 '" + wav + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    *why = "sox failed";
    return {};
  }
  WavSamples speech = ReadPcm16Wav(wav);
  if (!speech.readable || speech.rate != rate || speech.samples.empty()) {
    *why = "the resampled speech could not be read";
    return {};
  }
  return speech.samples;
}

inline std::vector<float> Speech16k(std::string* why) { return SpeechAt(16000, why); }

// `bursts` bursts of 30 ms of white noise, one every 0.5 s, at 44.1 kHz
// mono, made by sox (repeatable noise); empty with *why set when sox is
// missing or fails.
inline std::vector<float> NoiseBursts44k(int bursts, std::string* why) {
  if (!SoxAvailable()) {
    *why = "sox is not installed";
    return {};
  }
  const std::string wav = ScratchFile("bursts44k.wav");
  const std::string command = "sox -R -n -r 44100 -c 1 -b 16 '" + wav +
                              "' synth 0.03 whitenoise vol 0.7 pad 0 0.47 repeat " +
                              std::to_string(bursts - 1) + " >/dev/null 2>&1";
  if (bursts < 1 || std::system(command.c_str()) != 0) {
    *why = "sox failed";
    return {};
  }
  WavSamples train = ReadPcm16Wav(wav);
  if (!train.readable || train.rate != 44100 || train.samples.empty()) {
    *why = "the noise bursts could not be read";
    return {};
  }
  return train.samples;
}

// A sine of `hz` at `rate` for n samples, amplitude 0.5.
inline std::vector<float> Sine(double hz, int rate, int n) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * i / rate));
  return x;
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
