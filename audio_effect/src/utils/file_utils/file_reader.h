// Reads the bytes of one file through an open C stream that the object owns;
// a file that cannot be opened shows only through isOpen().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common_util/span.h"

namespace ostrel {

class FileReader {
 public:
  explicit FileReader(std::string path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  std::string getPath() const { return path_; }

  // Fills as much of buffer as the file gives; the number of bytes read.
  // 0 on a reader that is not open.
  std::size_t read(kivocore::span<std::uint8_t> buffer);
  // origin 0 = from the start, 1 = from the current position, 2 = from the
  // end; 0 on success, -1 on failure or when not open.
  int seek(std::int64_t offset, int origin);
  // The current position, or -1 when not open.
  std::int64_t tell() const;
  // The file length; the position is left where it was. -1 when not open.
  std::int64_t size();
  // The rest of the file from the start: as many bytes as could be read.
  std::vector<std::uint8_t> readAll();
  // Closes the stream once; later calls do nothing.
  void close();

 private:
  std::FILE* file_;
  const std::string path_;
  bool closed_;
};

}  // namespace ostrel
