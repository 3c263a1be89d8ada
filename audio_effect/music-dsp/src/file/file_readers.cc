#include "music_dsp/file/file_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "music_dsp/file/file_uri.h"
#include "music_dsp/file/resource_exceptions.h"

namespace Quillmar {
namespace MusicDSP {
namespace File {
namespace {

std::string cannotOpen(const std::string& path) {
  return "MusicDSP::File unable to open file at path `" + path + "`";
}

// Reads a regular file of at most maxBytes whole into bytes. The file is
// opened without blocking (a FIFO without a writer cannot hold the call)
// and checked on the open descriptor, so a device (/dev/zero), a FIFO or a
// folder is refused before a byte is read, and so is a file above the
// bound, from its size.
template <class Bytes>
void readRegularFile(const std::string& path, std::uint64_t maxBytes, Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw MissingResourceException(cannotOpen(path));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    throw MissingResourceException(cannotOpen(path));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > maxBytes) {
    throw MissingResourceException(cannotOpen(path) + ": " + std::to_string(size) +
                                   " bytes, above the " + std::to_string(maxBytes) +
                                   " this file may hold");
  }
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&bytes[0]) + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw MissingResourceException(cannotOpen(path));
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::ifstream openInputFile(const std::string& path, std::ios_base::openmode mode) {
  // Only a regular file: a folder opens as a stream on this platform but
  // reads nothing sensible, a device never ends and a FIFO's open blocks.
  std::ifstream stream;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) stream.open(path, mode | std::ios::in);
  if (!stream.is_open()) throw MissingResourceException(cannotOpen(path));
  return stream;
}

std::string readFileToString(const std::string& path, std::uint64_t maxBytes) {
  std::string text;
  readRegularFile(path, maxBytes, text);
  return text;
}

std::vector<std::uint8_t> readWholeFile(const std::string& path, std::uint64_t maxBytes) {
  std::vector<std::uint8_t> bytes;
  readRegularFile(path, maxBytes, bytes);
  return bytes;
}

std::string readFileToStringByUri(const std::string& uri,
                                  const std::vector<std::string>& searchPaths) {
  return readFileToString(UriFileResolver(uri, searchPaths, true));
}

}  // namespace File

namespace Core {
namespace Filesystem {

std::vector<std::uint8_t> readBinaryFromFile(const std::string& path) {
  try {
    return File::readWholeFile(path);
  } catch (const File::MissingResourceException&) {
    throw std::runtime_error(
        "MusicDSP::Core::Filesystem::readBinaryFromFile: Unable to open file '" + path + "'");
  }
}

}  // namespace Filesystem
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
