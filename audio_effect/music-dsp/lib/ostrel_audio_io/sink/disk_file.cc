/*
 * Wraps one C stdio stream at a time. Both ways of opening meet in openWithMode, and the other
 * calls check file_ for null first, so a closed or never opened object answers a failure value
 * instead of reaching stdio. Reads and writes share the stream's single position, so a caller that
 * switches between them has to seek in between, as C requires for update streams.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/disk_file.h"

#include <sys/types.h>

namespace ostrel {

DiskFile::~DiskFile() { close(); }

bool DiskFile::open(const char* path) { return openWithMode(path, "wb+"); }

bool DiskFile::openForUpdate(const char* path) { return openWithMode(path, "rb+"); }

bool DiskFile::openWithMode(const char* path, const char* mode) {
  if (file_ != nullptr || path == nullptr) return false;
  path_ = path;
  file_ = std::fopen(path, mode);
  return file_ != nullptr;
}

bool DiskFile::close() {
  if (file_ == nullptr) return false;
  const int result = std::fclose(file_);
  // fclose ends the stream even when it reports an error, so the pointer is dropped either way and
  // a new open becomes possible.
  file_ = nullptr;
  return result == 0;
}

int64_t DiskFile::read(kivocore::span<uint8_t> buffer) {
  if (file_ == nullptr || buffer.data() == nullptr) return 0;
  return static_cast<int64_t>(std::fread(buffer.data(), buffer.size(), 1, file_));
}

int64_t DiskFile::write(kivocore::span<const uint8_t> buffer) {
  if (file_ == nullptr || buffer.data() == nullptr) return 0;
  return static_cast<int64_t>(std::fwrite(buffer.data(), buffer.size(), 1, file_));
}

int64_t DiskFile::append(kivocore::span<const uint8_t> buffer) {
  if (file_ == nullptr) return 0;
  // Wherever the position stood before, the write below starts at the end and leaves it at the new
  // end.
  if (fseeko(file_, 0, SEEK_END) != 0) return 0;
  return write(buffer);
}

int32_t DiskFile::printf(const char* format, ...) {
  if (file_ == nullptr) return 0;
  va_list args;
  va_start(args, format);
  const int32_t written = appendFormatted(format, args);
  va_end(args);
  return written;
}

int32_t DiskFile::seek(int64_t offset, int32_t whence) {
  if (file_ == nullptr) return -1;
  int origin;
  switch (whence) {
    case 0: origin = SEEK_SET; break;
    case 1: origin = SEEK_CUR; break;
    case 2: origin = SEEK_END; break;
    default: return -1;
  }
  return fseeko(file_, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t DiskFile::tell() {
  if (file_ == nullptr) return -1;
  return static_cast<int64_t>(ftello(file_));
}

}  // namespace ostrel
