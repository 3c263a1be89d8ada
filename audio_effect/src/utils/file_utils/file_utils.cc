#include "audio_effect/src/utils/file_utils/file_utils.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ostrel {

int path_has_extension(std::string path) {
  const std::size_t p = path.rfind('.');
  if (p == std::string::npos) return 2;
  // Only the last component can carry an extension: a dot in a folder name
  // ("/tmp/build.1/pack") says nothing about the file.
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && p < slash) return 2;
  const std::size_t n = path.size();
  // Unsigned on purpose: for paths of one character n - 2 wraps, and the
  // character after the dot is then the string's terminator.
  if (p < n - 2 && path[p + 1] != '/') return 1;
  if (p > 0 && path[p - 1] != '.') return 1;
  return 2;
}

bool create_directories(std::string path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return !error && std::filesystem::is_directory(path, error);
}

int write_file_with_dirs(std::string path, kivocore::span<const std::uint8_t> data) {
  if (path.empty()) return kWriteFileEmptyPath;
  if (path_has_extension(path) != 1) return kWriteFileNoExtension;
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // A failure here is not an error by itself; the open below decides.
    create_directories(path.substr(0, slash));
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return kWriteFileCannotOpen;
  // An empty buffer is written whole by creating the empty file; a failed
  // close can mean the buffered bytes never reached the disk.
  const bool written =
      data.empty() || std::fwrite(data.data(), data.size(), 1, file) == 1;
  const bool closed = std::fclose(file) == 0;
  return written && closed ? kWriteFileWritten : kWriteFileShort;
}

}  // namespace ostrel
