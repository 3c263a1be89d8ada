// A seekable byte sink through which WAV files are produced: a file on disk
// (DiskFile) or a growable block of memory (MemoryFile).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "common_util/span.h"

namespace ostrel {

class FileIO {
 public:
  FileIO() = default;
  virtual ~FileIO() = default;

  // Opens the named file (or names the memory block); true when usable.
  virtual bool open(const char* path) = 0;
  virtual bool close() = 0;
  virtual std::string getPath() const = 0;
  // Each implementation documents what its results count. write and append
  // answer a positive number only when every byte was written, else 0.
  virtual int64_t read(kivocore::span<uint8_t> buffer) = 0;
  virtual int64_t write(kivocore::span<const uint8_t> buffer) = 0;
  virtual int64_t append(kivocore::span<const uint8_t> buffer) = 0;
  // Formats like the C library's printf, with "\r" put before every "\n" of
  // the format (not of the arguments), and adds the text at the end.
  virtual int32_t printf(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      = 0;
  // whence: 0 from the start, 1 from the current position, 2 from the end.
  virtual int32_t seek(int64_t offset, int32_t whence) = 0;
  virtual int64_t tell() = 0;

  FileIO(const FileIO&) = default;
  FileIO& operator=(const FileIO&) = default;

 protected:
  // The text printf adds: at most kMaxFormattedChars characters; empty when
  // formatting fails or produces nothing.
  static std::string formatText(const char* format, va_list args);
  static constexpr int kMaxFormattedChars = 8190;
  // What printf does once its arguments are gathered: appends formatText and
  // answers what append answered, or 0 when the text is empty.
  int32_t appendFormatted(const char* format, va_list args);
};

}  // namespace ostrel
