/*
 * Wraps a C stream that is opened in the constructor and closed at the latest in the destructor. A
 * null file_ stands for both a failed open and a closed reader, and the operations test it before
 * touching the stream. size() and readAll() are built from tell() and seek() and so move the one
 * stream position; size() puts it back, readAll() does not.
 */
#include "audio_effect/src/utils/file_utils/file_reader.h"

#include <sys/types.h>

#include <utility>

namespace ostrel {

FileReader::FileReader(std::string path)
    : file_(nullptr), path_(std::move(path)), closed_(false) {
  file_ = std::fopen(path_.c_str(), "rb");
}

FileReader::~FileReader() { close(); }

std::size_t FileReader::read(kivocore::span<std::uint8_t> buffer) {
  if (file_ == nullptr || buffer.empty()) return 0;
  return std::fread(buffer.data(), 1, buffer.size(), file_);
}

int FileReader::seek(std::int64_t offset, int origin) {
  if (file_ == nullptr) return -1;
  int whence;
  // The standard does not fix the numeric values of the SEEK_ macros, so origin is translated
  // explicitly.
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
  }
  // 64-bit positions, so files past 2 GiB keep correct offsets.
  return fseeko(file_, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

std::int64_t FileReader::tell() const {
  if (file_ == nullptr) return -1;
  return static_cast<std::int64_t>(ftello(file_));
}

std::int64_t FileReader::size() {
  const std::int64_t position = tell();
  if (position < 0 || seek(0, 2) != 0) return -1;
  const std::int64_t length = tell();
  seek(position, 0);
  return length;
}

std::vector<std::uint8_t> FileReader::readAll() {
  const std::int64_t length = size();
  // An empty file and a failure both give an empty vector.
  if (length <= 0 || seek(0, 0) != 0) return {};
  std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
  // A file that shrank since size() was taken must not leave unread bytes in
  // the result.
  data.resize(read(data));
  return data;
}

void FileReader::close() {
  if (closed_) return;
  closed_ = true;
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

}  // namespace ostrel
