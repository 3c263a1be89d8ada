// Builders for MIDI file bytes and a capture of print-log lines, shared by the
// MIDI tests.
#pragma once

#include "common_util/testing/scratch_dir.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_file.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace midi_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Vlq(std::uint32_t value) {
  Bytes groups;
  do {
    groups.insert(groups.begin(), static_cast<std::uint8_t>(value & 0x7F));
    value >>= 7;
  } while (value != 0);
  for (std::size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
  return groups;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes Be(std::uint32_t value, int bytes) {
  Bytes out;
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

inline Bytes Header(int format, int tracks, int time_base) {
  return Cat({{'M', 'T', 'h', 'd'}, Be(6, 4), Be(format, 2), Be(tracks, 2), Be(time_base, 2)});
}

// An "MTrk" chunk around the event bytes; the declared length may be moved
// off the real one to build malformed files.
inline Bytes Track(const Bytes& events, int length_offset = 0) {
  return Cat({{'M', 'T', 'r', 'k'},
              Be(static_cast<std::uint32_t>(static_cast<int>(events.size()) + length_offset), 4),
              events});
}

inline Bytes Smf(int format, int time_base, std::initializer_list<Bytes> tracks) {
  Bytes out = Header(format, static_cast<int>(tracks.size()), time_base);
  for (const Bytes& events : tracks) {
    const Bytes chunk = Track(events);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

inline const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// Parsed stream, freed at the end of the scope.
class Stream {
 public:
  explicit Stream(ostrel::MIDI_STREAM* stream) : stream_(stream) {}
  explicit Stream(const Bytes& bytes) : stream_(ostrel::parse_midi_buffer(bytes)) {}
  ~Stream() { ostrel::FreeMidiStream(stream_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ostrel::MIDI_STREAM* get() const { return stream_; }
  ostrel::MIDI_STREAM* operator->() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }
  ostrel::MIDI_TRACK* track(int i) const { return &stream_->tracks[i]; }
  ostrel::MIDI_EVENT* event(int t, int i) const { return &stream_->tracks[t].events[i]; }

 private:
  ostrel::MIDI_STREAM* stream_;
};

// Collects every print-log line (without the tag) while it lives; the default
// standard-output sink is replaced meanwhile.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    redirect_printf_to_oslog(&Sink);
    Lines().clear();  // drop the registration's own line
  }
  ~LogCapture() {
    unregister_redirect_printf_to_oslog(&Sink);
    redirect_printf_to_oslog(&default_printf_sink);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::pair<int, std::string>>& lines() const { return Lines(); }
  bool Has(int level, const std::string& message) const {
    for (const auto& line : Lines()) {
      if (line.first == level && line.second == message) return true;
    }
    return false;
  }
  std::string All() const {
    std::string text;
    for (const auto& line : Lines()) text += std::to_string(line.first) + " " + line.second + "\n";
    return text;
  }

 private:
  static std::vector<std::pair<int, std::string>>& Lines() {
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
  }
  static int Sink(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* line = va_arg(args, const char*);
    va_end(args);
    std::string text(line);
    const std::string tag = OSTREL_LOG_TAG;
    if (text.compare(0, tag.size(), tag) == 0) text.erase(0, tag.size());
    Lines().emplace_back(level, text);
    return 0;
  }
};

// Each test case has its own folder: cases run in parallel processes.
inline std::string ScratchPath(const std::string& name) { return kivo_test::ScratchFile(name); }

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fixture written by another tool, kept beside the tests.
inline std::string FixturePath(const std::string& name) {
  return std::string(KIVO_SOURCE_DIR) + "/audio_effect/music-dsp/lib/ostrel_audio_io/midi/tests/data/" + name;
}

}  // namespace midi_test
