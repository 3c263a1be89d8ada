// Helpers the music-DSP processor benchmarks share for peer comparisons: a
// wall-clock reading, a tool check and a 60 s stereo float WAV made in a
// fresh mkdtemp folder (the caller removes the folder).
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

}  // namespace music_dsp_bench
