// Speech made by the espeak-ng command for tests that need a real voice. The
// synthesiser is an optional tool: callers GTEST_SKIP when EspeakAvailable()
// is false. espeak-ng writes 16-bit mono PCM WAV files, which the small
// reader here parses without any higher layer's audio code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"

namespace kivo_test {

inline bool EspeakAvailable() { return std::system("command -v espeak-ng >/dev/null 2>&1") == 0; }

// A WAV file read back: the first channel as floats in [-1, 1).
struct WavSamples {
  bool readable = false;  // a 16-bit PCM "fmt " chunk came before "data"
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;
};

// The first channel of a 16-bit PCM RIFF WAVE file; readable is false (and
// samples empty) when the file is missing or of another form. Chunk sizes
// are bounded by the file's length, so a truncated file yields what is there.
inline WavSamples ReadPcm16Wav(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  const auto le = [&bytes](size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
  };
  WavSamples wav;
  if (bytes.size() < 12 || std::string(bytes.data(), 4) != "RIFF" ||
      std::string(bytes.data() + 8, 4) != "WAVE") {
    return wav;
  }
  bool pcm16 = false;
  for (size_t pos = 12; pos + 8 <= bytes.size();) {
    const std::string id(bytes.data() + pos, 4);
    const size_t size = std::min<size_t>(le(pos + 4, 4), bytes.size() - pos - 8);
    if (id == "fmt " && size >= 16) {
      wav.channels = static_cast<int>(le(pos + 10, 2));
      wav.rate = static_cast<int>(le(pos + 12, 4));
      pcm16 = le(pos + 8, 2) == 1 && le(pos + 22, 2) == 16 && wav.channels > 0;
    } else if (id == "data" && pcm16) {
      const size_t stride = 2 * static_cast<size_t>(wav.channels);
      for (size_t i = 0; i + stride <= size; i += stride) {
        wav.samples.push_back(static_cast<float>(static_cast<int16_t>(le(pos + 8 + i, 2))) /
                              32768.0f);
      }
      wav.readable = true;
      return wav;
    }
    pos += 8 + size + (size & 1);
  }
  return wav;
}

// The outcome of one espeak-ng run: its exit status (0 on success), the WAV
// file it wrote and that file read back.
struct SpokenWav : WavSamples {
  int status = -1;
  std::string path;
};

// Speaks text with espeak-ng (plus any extra options, e.g. "-v en -s 150")
// into file_name in this test's own folder and reads the result back.
inline SpokenWav Speak(const std::string& text, const std::string& file_name = "speech.wav",
                       const std::string& options = "") {
  SpokenWav spoken;
  spoken.path = ScratchFile(file_name);
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const std::string command = "espeak-ng " + options + (options.empty() ? "" : " ") + "-w '" +
                              spoken.path + "' " + quoted + " >/dev/null 2>&1";
  spoken.status = std::system(command.c_str());
  if (spoken.status == 0) static_cast<WavSamples&>(spoken) = ReadPcm16Wav(spoken.path);
  return spoken;
}

}  // namespace kivo_test
