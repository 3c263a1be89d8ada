// Signals for the engine echo canceller's tests: espeak-ng speech at the
// wanted rate (sox for the rate), an echo of it through a small synthetic
// room with noise, and the energy measures the tests assert on. Samples are
// in the 16-bit range the canceller works in. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"

namespace kivo_aec_test {

// Speech at `rate`, its peak at -6 dB of the 16-bit range; empty with *why
// set when espeak-ng or sox is missing or fails.
inline std::vector<float> Speech(int rate, std::string* why) {
  if (!kivo_test::EspeakAvailable() || std::system("command -v sox >/dev/null 2>&1") != 0) {
    *why = "espeak-ng or sox is not installed";
    return {};
  }
  const kivo_test::SpokenWav spoken = kivo_test::Speak(
      "The echo canceller listens to the loudspeaker and to the microphone at once. "
      "It learns the path from one to the other, and takes away what it hears of itself. "
      "Voices, numbers and music pass through it, one sentence after another.",
      "speech.wav", "-s 170");
  if (spoken.status != 0) {
    *why = "espeak-ng failed";
    return {};
  }
  const std::string wav = kivo_test::ScratchFile("speech_" + std::to_string(rate) + ".wav");
  const std::string command = "sox -D '" + spoken.path + "' -r " + std::to_string(rate) +
                              " -c 1 -b 16 '" + wav + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    *why = "sox failed";
    return {};
  }
  kivo_test::WavSamples speech = kivo_test::ReadPcm16Wav(wav);
  if (!speech.readable || speech.rate != rate || speech.samples.empty()) {
    *why = "the resampled speech could not be read";
    return {};
  }
  float peak = 0.f;
  for (float v : speech.samples) peak = std::max(peak, std::fabs(v));
  for (float& v : speech.samples) v *= 16384.f / peak;
  return speech.samples;
}

// A room: taps (offset in seconds after the direct path, gain).
using Room = std::vector<std::pair<double, float>>;

inline Room SmallRoom() {
  return {{0.0, 0.6f}, {0.0011, -0.3f}, {0.0027, 0.18f}, {0.0052, -0.1f}, {0.009, 0.05f}};
}
// The same loudspeaker and microphone after someone moved: the direct path
// stays, the reflections change.
inline Room OtherRoom() {
  return {{0.0, 0.5f}, {0.0016, 0.3f}, {0.0041, -0.22f}, {0.0078, 0.12f}, {0.013, -0.06f}};
}

// render through the room `delay_s` later, plus white noise snr_db below
// the echo's power.
inline std::vector<float> Echo(const std::vector<float>& render, int rate, double delay_s,
                               const Room& room, double snr_db, unsigned seed) {
  std::vector<float> echo(render.size(), 0.f);
  for (const auto& [offset, gain] : room) {
    const size_t lag = static_cast<size_t>(std::lround((delay_s + offset) * rate));
    for (size_t i = lag; i < render.size(); ++i) echo[i] += gain * render[i - lag];
  }
  double power = 0;
  for (float v : echo) power += static_cast<double>(v) * v;
  power /= static_cast<double>(echo.size());
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, std::sqrt(power / std::pow(10.0, snr_db / 10.0)));
  for (float& v : echo) v += static_cast<float>(noise(rng));
  return echo;
}

inline double Energy(const std::vector<float>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// 10 log10 of capture energy over error energy on [from, to).
inline double ErleDb(const std::vector<float>& capture, const std::vector<float>& error,
                     size_t from, size_t to) {
  return 10.0 * std::log10(Energy(capture, from, to) / std::max(Energy(error, from, to), 1e-9));
}

}  // namespace kivo_aec_test
