// Helpers the music-DSP processor benchmarks share for peer comparisons: a
// wall-clock reading, a tool check, a 60 s stereo float WAV made in a
// fresh mkdtemp folder (the caller removes the folder), and espeak-ng speech
// at 44.1 kHz mono.
#pragma once

#include <sndfile.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace music_dsp_bench {

inline double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

inline bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command line; answers whether it exited with 0.
inline bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

// Seconds of one run of the command; 0 when it fails.
inline double CommandSeconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  return std::system(command.c_str()) == 0 ? Seconds(start) : 0.0;
}

// Writes `seconds` of a stereo tone at `frequency` Hz as a float WAV at
// path; answers whether it was written.
inline bool WriteStereoWav(const std::string& path, int rate, int seconds, float frequency) {
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  std::vector<float> frames(2 * static_cast<std::size_t>(rate));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i] = 0.4f * std::sin(6.2831853f * frequency * static_cast<float>(i / 2) /
                                static_cast<float>(rate));
  }
  bool ok = true;
  for (int s = 0; s < seconds; ++s) ok = ok && sf_writef_float(file, frames.data(), rate) == rate;
  return sf_close(file) == 0 && ok;
}

// Writes the tone of WriteStereoWav into a new mkdtemp folder, which `dir`
// receives (empty when it cannot be made); answers the file's path, empty on
// failure.
inline std::string MakeStereoWav(std::string& dir, int rate, int seconds, float frequency) {
  char pattern[] = "/tmp/kivo_music_dsp_bench_XXXXXX";
  dir = mkdtemp(pattern) ? pattern : "";
  if (dir.empty()) return "";
  const std::string path = dir + "/stereo.wav";
  return WriteStereoWav(path, rate, seconds, frequency) ? path : "";
}

// Mono float samples of a WAV file and its rate; empty when it does not open.
inline std::vector<float> ReadMono(const std::string& path, int* rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr || info.channels != 1) {
    if (file != nullptr) sf_close(file);
    return {};
  }
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  samples.resize(static_cast<std::size_t>(read));
  *rate = info.samplerate;
  return samples;
}

// x at twice its rate: zeros between the samples, then a 63-tap
// Blackman-windowed half-band low-pass (material only; not timed).
inline std::vector<float> Upsample2(const std::vector<float>& x) {
  constexpr int kTaps = 63, kMiddle = kTaps / 2;
  std::vector<double> h(kTaps);
  for (int i = 0; i < kTaps; ++i) {
    const int k = i - kMiddle;
    const double sinc = k == 0 ? 1.0 : std::sin(M_PI * k / 2.0) / (M_PI * k / 2.0);
    const double window = 0.42 - 0.5 * std::cos(2.0 * M_PI * i / (kTaps - 1)) +
                          0.08 * std::cos(4.0 * M_PI * i / (kTaps - 1));
    h[static_cast<std::size_t>(i)] = sinc * window;
  }
  std::vector<float> y(2 * x.size(), 0.0f);
  for (std::size_t n = 0; n < y.size(); ++n) {
    double sum = 0.0;
    for (int i = 0; i < kTaps; ++i) {
      const long j = static_cast<long>(n) - (i - kMiddle);
      if (j >= 0 && j % 2 == 0 && static_cast<std::size_t>(j / 2) < x.size()) {
        sum += h[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(j / 2)];
      }
    }
    y[n] = static_cast<float>(sum);
  }
  return y;
}

// espeak-ng's reading of a fixed text at 44.1 kHz mono (22.05 kHz output
// is doubled by Upsample2), written through `path`, whose folder serves as
// the program's home, runtime and temporary folder so its sound-server
// client leaves nothing elsewhere; empty when espeak-ng fails.
inline std::vector<float> SpokenVoice44k(const std::string& path) {
  const std::string home = path.substr(0, path.rfind('/'));
  const std::string text =
      "Pitch correction follows the singer from note to note. The early morning rain was "
      "gently falling on the old green meadow, and the children walked home slowly.";
  const std::string speak = "HOME='" + home + "' XDG_RUNTIME_DIR='" + home + "' TMPDIR='" + home +
                            "' espeak-ng -v en -s 140 -w '" + path + "' '" + text +
                            "' >/dev/null 2>&1";
  int rate = 0;
  std::vector<float> x;
  if (std::system(speak.c_str()) == 0) x = ReadMono(path, &rate);
  if (x.empty() || (rate != 44100 && rate * 2 != 44100)) return {};
  return rate == 44100 ? x : Upsample2(x);
}

}  // namespace music_dsp_bench
