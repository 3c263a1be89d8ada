/*
 * Keeps the bytes in a vector, with one position that reads and writes share. After a seek the
 * position may stand past the end: a read there answers 0, while a write grows the data up to it.
 * Appends, and printf through them, ignore the position and leave it at the new end.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/memory_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace ostrel {

bool MemoryFile::open(const char* name) {
  name_ = name != nullptr ? name : "";
  position_ = 0;
  return true;
}

int64_t MemoryFile::read(kivocore::span<uint8_t> buffer) {
  // The position check also keeps the subtraction below from wrapping when a seek went past the
  // end.
  if (buffer.data() == nullptr || buffer.empty() || position_ >= data_.size()) return 0;
  const uint64_t n = std::min<uint64_t>(buffer.size(), data_.size() - position_);
  std::memcpy(buffer.data(), data_.data() + position_, n);
  position_ += n;
  return static_cast<int64_t>(n);
}

int64_t MemoryFile::write(kivocore::span<const uint8_t> buffer) {
  if (buffer.data() == nullptr || buffer.empty()) return 0;
  const uint64_t end = position_ + buffer.size();
  // The copy needs the room first: position 10 in empty data and 2 bytes give size 12, the first
  // 10 of them zero.
  if (end > data_.size()) data_.resize(end, 0);
  std::memcpy(data_.data() + position_, buffer.data(), buffer.size());
  position_ = end;
  return static_cast<int64_t>(buffer.size());
}

int64_t MemoryFile::append(kivocore::span<const uint8_t> buffer) {
  if (buffer.data() == nullptr || buffer.empty()) return 0;
  data_.insert(data_.end(), buffer.begin(), buffer.end());
  position_ = data_.size();
  return static_cast<int64_t>(buffer.size());
}

MemoryFile& MemoryFile::append(const std::string& text) {
  append({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return *this;
}

int32_t MemoryFile::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t written = appendFormatted(format, args);
  va_end(args);
  return written;
}

int32_t MemoryFile::seek(int64_t offset, int32_t whence) {
  int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position_); break;
    case 2: base = static_cast<int64_t>(data_.size()); break;
    default: return -1;
  }
  // A target before the start would wrap the position to a huge value and
  // the next write would land far outside the data.
  if (offset < 0 ? base < -offset
                 : base > std::numeric_limits<int64_t>::max() - offset) {
    return -1;
  }
  // With 10 bytes, offset -2 from the end gives 8; a target past the end is accepted too.
  position_ = static_cast<uint64_t>(base + offset);
  return 0;
}

void MemoryFile::setData(kivocore::span<const uint8_t> bytes) {
  if (bytes.data() == nullptr || bytes.empty()) {
    data_.clear();
  } else {
    data_.assign(bytes.begin(), bytes.end());
  }
  position_ = 0;
}

bool MemoryFile::saveToFile(const char* prefix) const {
  const std::string path = std::string(prefix != nullptr ? prefix : "") + name_;
  std::FILE* file = std::fopen(path.c_str(), "wb+");
  if (file == nullptr) return false;
  // fwrite answers 0 for a block of size 0, so empty data has to count as written without it.
  const bool written =
      data_.empty() || std::fwrite(data_.data(), data_.size(), 1, file) == 1;
  // Buffered bytes may fail only when flushed here, and the handle must be released after a failed
  // write too.
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace ostrel
