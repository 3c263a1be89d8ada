// Files made during a test with the encoders the machine has (lame, ffmpeg,
// sox), and ffmpeg's decode of them as the reference a decoder is held to.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/decoder_fixture.h"
#include "common_util/testing/scratch_dir.h"

namespace ostrel {
namespace testing {

inline bool haveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool runQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// This test's own scratch folder, emptied for it (the tests' shared
// helper: CTest runs cases in parallel processes).
class ScratchFolder {
 public:
  ScratchFolder() : path_(kivo_test::ScratchDir("encoded").string()) {}

  bool ok() const { return std::filesystem::is_directory(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The WAV channel mask of the usual layout of 3-8 channels: 3.0, quad, 5.0,
// 5.1, 6.1 and 7.1.
inline uint32_t usualChannelMask(uint32_t channels) {
  switch (channels) {
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0x70F;
    case 8: return 0x63F;
    default: return (1u << channels) - 1;
  }
}

// A 16-bit PCM WAV of interleaved samples in [-1, 1], with the extensible
// header and the usual channel mask for more than two channels.
inline std::vector<uint8_t> pcm16Wav(const std::vector<float>& samples, uint32_t channels, uint32_t rate) {
  std::vector<uint8_t> b;
  const bool extensible = channels > 2;
  const uint32_t blockAlign = channels * 2;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  const uint32_t fmtBytes = extensible ? 40 : 16;
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put32(b, 4 + 8 + fmtBytes + 8 + dataBytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, fmtBytes);
  put16(b, extensible ? 0xFFFE : 1);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * blockAlign);
  put16(b, blockAlign);
  put16(b, 16);
  if (extensible) {
    put16(b, 22);
    put16(b, 16);
    put32(b, usualChannelMask(channels));
    // KSDATAFORMAT_SUBTYPE_PCM
    const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), pcm, pcm + 16);
  }
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, dataBytes);
  for (float x : samples) {
    const long q = std::lround(std::fmax(-1.0, std::fmin(1.0, static_cast<double>(x))) * 32767.0);
    put16(b, static_cast<uint32_t>(q) & 0xFFFF);
  }
  return b;
}

// A sweep from 100 Hz to 10 kHz over the whole length, in every channel
// (each channel a little later in the sweep), at -6 dBFS.
inline std::vector<float> sweep(uint64_t frames, uint32_t channels, uint32_t rate) {
  std::vector<float> out(frames * channels);
  const double seconds = static_cast<double>(frames) / rate;
  const double k = std::log(100.0) / seconds;
  for (uint64_t n = 0; n < frames; ++n) {
    for (uint32_t c = 0; c < channels; ++c) {
      const double t = static_cast<double>(n) / rate + 0.01 * c;
      const double phase = 2 * kPi * 100.0 * (std::exp(k * t) - 1) / k;
      out[n * channels + c] = static_cast<float>(0.5 * std::sin(phase));
    }
  }
  return out;
}

// ffmpeg's decode of a file as interleaved floats, empty when it fails.
inline std::vector<float> ffmpegDecode(const ScratchFolder& folder, const std::string& path) {
  const std::string raw = folder.file("ffmpeg_decode.f32");
  if (!runQuietly("ffmpeg -nostdin -y -v error -i '" + path + "' -f f32le -c:a pcm_f32le '" + raw + "'")) return {};
  const std::vector<uint8_t> bytes = readFileBytes(raw);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

// The signal-to-difference ratio in dB of got against want (300 dB for an
// exact match).
inline double snrDb(const float* want, const float* got, size_t count) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < count; ++i) {
    signal += static_cast<double>(want[i]) * want[i];
    const double d = static_cast<double>(got[i]) - want[i];
    noise += d * d;
  }
  if (noise == 0) return 300;
  return 10 * std::log10(signal / noise);
}

}  // namespace testing
}  // namespace ostrel
