/*
 * Wraps a file path that is either Posix or Windows in flavour, and leaves parsing, joining and
 * file checks to ostrel::FilePath. The constructors end in set, and path_type is translated to and
 * from the wrapped flavour at this boundary.
 */
#include "music_dsp/core/path.h"

#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace {

ostrel::FilePath::Flavour flavourOf(path::path_type type) {
  // Any type other than posix_path is taken as Windows.
  return type == path::posix_path ? ostrel::FilePath::Flavour::kPosix
                                  : ostrel::FilePath::Flavour::kWindows;
}

}  // namespace

// Text given without a type is read as a Windows path.
path::path(const std::string& text) : path(text, windows_path) {}

path::path(const std::string& text, path_type type) { set(text, type); }

void path::set(const std::string& text, path_type type) { filePath.set(text, flavourOf(type)); }

path path::operator/(const path& other) const {
  if (other.is_absolute()) throw std::runtime_error("path::operator/(): expected a relative path!");
  // The join works on a copy, so the left operand stays unchanged even when append refuses the
  // other path and this throws.
  path joined = *this;
  if (!joined.filePath.append(other.filePath)) {
    throw std::runtime_error("path::operator/(): expected a path of the same type!");
  }
  return joined;
}

std::string path::str(path_type type) const { return filePath.str(flavourOf(type)); }

std::string path::wstr(path_type type) const { return str(type); }

bool path::exists() const { return filePath.exists(); }

bool path::is_file() const { return filePath.isFile(); }

path::path_type path::type() const {
  return filePath.flavour() == ostrel::FilePath::Flavour::kPosix ? posix_path : windows_path;
}

}  // namespace MusicDSP
}  // namespace Quillmar
