// Whole-file reads by path (and by URI against search paths) into text or
// bytes.
#pragma once

#include <cstdint>
#include <fstream>
#include <ios>
#include <string>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace File {

// Throws MissingResourceException "MusicDSP::File unable to open file at
// path `<path>`" when the path names no regular file (a folder, a device or
// a FIFO does not) or the file cannot be opened.
std::ifstream openInputFile(const std::string& path, std::ios_base::openmode mode);

// What a text file the library reads may hold: a graph, clip settings, a
// parameter-change list.
constexpr std::uint64_t kMaxTextFileBytes = std::uint64_t{16} << 20;
// What a file read whole may hold otherwise (clip audio and MIDI, effect
// files).
constexpr std::uint64_t kMaxWholeFileBytes = std::uint64_t{1} << 30;

// Both throw what openInputFile throws, without blocking and before reading
// anything, for a path that names no regular file; the same message with
// the sizes appended for a file above maxBytes; the same error when the
// file cannot be read to its end.
std::string readFileToString(const std::string& path, std::uint64_t maxBytes = kMaxTextFileBytes);
std::vector<std::uint8_t> readWholeFile(const std::string& path,
                                        std::uint64_t maxBytes = kMaxWholeFileBytes);

// readFileToString of UriFileResolver(uri, searchPaths, true).
std::string readFileToStringByUri(const std::string& uri,
                                  const std::vector<std::string>& searchPaths);

}  // namespace File

namespace Core {
namespace Filesystem {

// Throws std::runtime_error "MusicDSP::Core::Filesystem::readBinaryFromFile:
// Unable to open file '<path>'" when the file cannot be opened or read.
std::vector<std::uint8_t> readBinaryFromFile(const std::string& path);

}  // namespace Filesystem
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
