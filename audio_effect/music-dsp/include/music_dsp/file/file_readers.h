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
// path `<path>`" when the file cannot be opened (a folder cannot).
std::ifstream openInputFile(const std::string& path, std::ios_base::openmode mode);

// Both throw what openInputFile throws, and the same error when the file
// cannot be read to its end.
std::string readFileToString(const std::string& path);
std::vector<std::uint8_t> readWholeFile(const std::string& path);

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
