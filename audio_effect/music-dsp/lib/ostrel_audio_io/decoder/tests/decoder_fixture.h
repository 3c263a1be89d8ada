// Shared by the decoder and file-source tests: the synthetic source signal of
// the committed fixtures (see data/make_fixtures.sh), WAV files built in
// memory, and the measures the tests assert on.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ostrel {
namespace testing {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kFixtureRate = 44100;

// The same signal as source_signal() in data/make_fixtures.sh.
inline double tone(uint32_t channel, uint64_t n, double rate = kFixtureRate) {
  const double t = static_cast<double>(n) / rate;
  if (channel == 0) return 0.4 * std::sin(2 * kPi * 440 * t) + 0.2 * std::sin(2 * kPi * 1250 * t);
  return 0.3 * std::sin(2 * kPi * 660 * t) + 0.1 * std::sin(2 * kPi * 2000 * t);
}

inline std::string fixturePath(const std::string& name) {
  return std::string(KIVO_SOURCE_DIR) + "/audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/data/" +
         name;
}

inline std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return bytes;
}

inline bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

enum class WavEncoding { kPcm16, kPcm24, kPcm32, kFloat32 };

struct WavSignal {
  std::vector<uint8_t> bytes;
  std::vector<float> expected;  // what a decoder must give, interleaved
  uint32_t bits = 0;
};

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A canonical RIFF WAVE file of the source signal, and the floats it decodes
// to exactly (integer PCM scaled by 1 / 2^(bits - 1)).
inline WavSignal makeWav(WavEncoding encoding, uint32_t channels, uint64_t frames,
                         uint32_t rate = kFixtureRate) {
  WavSignal wav;
  const bool isFloat = encoding == WavEncoding::kFloat32;
  wav.bits = encoding == WavEncoding::kPcm16 ? 16 : encoding == WavEncoding::kPcm24 ? 24 : 32;
  const uint32_t blockAlign = channels * wav.bits / 8;
  const uint32_t dataBytes = static_cast<uint32_t>(frames * blockAlign);
  std::vector<uint8_t>& b = wav.bytes;
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put32(b, 36 + dataBytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, isFloat ? 3 : 1);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * blockAlign);
  put16(b, blockAlign);
  put16(b, wav.bits);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, dataBytes);
  for (uint64_t n = 0; n < frames; ++n) {
    for (uint32_t c = 0; c < channels; ++c) {
      const double x = tone(c, n, rate);
      if (isFloat) {
        const float f = static_cast<float>(x);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put32(b, bits);
        wav.expected.push_back(f);
        continue;
      }
      const double full = std::ldexp(1.0, static_cast<int>(wav.bits) - 1);
      const int64_t q = static_cast<int64_t>(std::lround(x * (full - 1)));
      const uint64_t u = static_cast<uint64_t>(q);
      for (uint32_t k = 0; k < wav.bits / 8; ++k) b.push_back(static_cast<uint8_t>(u >> (8 * k)));
      wav.expected.push_back(static_cast<float>(static_cast<double>(q) / full));
    }
  }
  return wav;
}

struct Alignment {
  double correlation = 0;
  int64_t lag = 0;  // decoded[n + lag] matches the source at n
};

// The best normalised correlation between one channel of the decoded
// samples and the source signal over lags minLag..maxLag. The source's
// first and last skip frames (the codecs' start and end transients) are
// left out. The source repeats every 0.1 s, so lags are only unambiguous
// within a window shorter than that.
inline Alignment alignWithSource(const std::vector<float>& decoded, uint32_t channels,
                                 uint32_t channel, int64_t minLag, int64_t maxLag,
                                 uint64_t sourceFrames, int64_t skip = 2048,
                                 double rate = kFixtureRate) {
  Alignment best;
  const int64_t frames = static_cast<int64_t>(decoded.size() / channels);
  const int64_t end = static_cast<int64_t>(sourceFrames) - skip;
  for (int64_t lag = minLag; lag <= maxLag; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (int64_t n = skip; n + lag < frames && n < end; ++n) {
      const double x = decoded[static_cast<size_t>((n + lag) * channels + channel)];
      const double y = tone(channel, static_cast<uint64_t>(n), rate);
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    const double r = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
    if (r > best.correlation) best = {r, lag};
  }
  return best;
}

}  // namespace testing
}  // namespace ostrel
