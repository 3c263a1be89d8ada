#include "music_dsp/file/file_readers.h"

#include <sys/stat.h>

#include <iterator>
#include <sstream>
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

bool isFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The stream's size from its end position, then that many bytes from the
// start. False when the size cannot be taken or fewer bytes arrive.
bool readAll(std::ifstream& stream, std::vector<std::uint8_t>& bytes) {
  stream.seekg(0, std::ios::end);
  const std::streamoff size = stream.tellg();
  if (size < 0) return false;
  stream.seekg(0, std::ios::beg);
  bytes.resize(static_cast<std::size_t>(size));
  if (size == 0) return true;
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return stream.gcount() == static_cast<std::streamsize>(size);
}

}  // namespace

std::ifstream openInputFile(const std::string& path, std::ios_base::openmode mode) {
  // A folder opens as a stream on this platform but reads nothing sensible.
  std::ifstream stream;
  if (!isFolder(path)) stream.open(path, mode | std::ios::in);
  if (!stream.is_open()) throw MissingResourceException(cannotOpen(path));
  return stream;
}

std::string readFileToString(const std::string& path) {
  std::ifstream stream = openInputFile(path, std::ios::in);
  std::ostringstream text;
  if (stream.peek() != std::ifstream::traits_type::eof()) text << stream.rdbuf();
  if (stream.bad()) throw MissingResourceException(cannotOpen(path));
  return text.str();
}

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
  std::ifstream stream = openInputFile(path, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (!readAll(stream, bytes)) throw MissingResourceException(cannotOpen(path));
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
  const std::string message =
      "MusicDSP::Core::Filesystem::readBinaryFromFile: Unable to open file '" + path + "'";
  std::ifstream stream;
  if (!File::isFolder(path)) stream.open(path, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (!stream.is_open() || !File::readAll(stream, bytes)) throw std::runtime_error(message);
  return bytes;
}

}  // namespace Filesystem
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
