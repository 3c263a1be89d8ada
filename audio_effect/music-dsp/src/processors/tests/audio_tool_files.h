// Test helpers for comparisons with command-line audio tools: float WAV
// files read into channels and written from them, and a quiet command run.
#pragma once

#include <sndfile.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace Testing {

inline bool toolAvailable(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool runQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Channels of a WAV file as floats; empty when it does not open.
inline std::vector<std::vector<float>> readWavChannels(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  std::vector<std::vector<float>> channels(static_cast<std::size_t>(info.channels));
  for (sf_count_t f = 0; f < info.frames; ++f) {
    for (int c = 0; c < info.channels; ++c) {
      channels[c].push_back(interleaved[static_cast<std::size_t>(f * info.channels + c)]);
    }
  }
  return channels;
}

// 32-bit float WAV of equal-length channels.
inline bool writeFloatWav(const std::string& path, const std::vector<std::vector<float>>& channels,
                          int rate) {
  SF_INFO info{};
  info.channels = static_cast<int>(channels.size());
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  std::vector<float> interleaved;
  for (std::size_t f = 0; f < frames; ++f) {
    for (const auto& channel : channels) interleaved.push_back(channel[f]);
  }
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
  return true;
}

}  // namespace Testing
}  // namespace MusicDSP
}  // namespace Quillmar
