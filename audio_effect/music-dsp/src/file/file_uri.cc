/*
 * Translates between file URIs and disk paths. UriFileResolver() strips the scheme and tries the
 * rest under each search path in order, while makeFileUri() goes the other way by cutting a root
 * prefix off a path.
 */
#include "music_dsp/file/file_uri.h"

#include <algorithm>
#include <cctype>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/path/file_path.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/path.h"
#include "music_dsp/file/resource_exceptions.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

const std::string& fileScheme() {
  // Built on first use, so it is ready even when called while other static objects are being
  // initialised.
  static const std::string scheme = "file://";
  return scheme;
}

bool hasDriveLetter(const std::string& text) {
  // The cast matters because std::isalpha is undefined for negative char values.
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
         text[1] == ':';
}

std::string withForwardSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

// The comparison is case-sensitive, and text shorter than the scheme simply compares unequal.
bool isFileUri(const std::string& uri) { return uri.compare(0, fileScheme().size(), fileScheme()) == 0; }

std::string getFileUriPath(const std::string& uri) {
  return isFileUri(uri) ? uri.substr(fileScheme().size()) : std::string();
}

std::string UriFileResolver(const std::string& uri, const std::vector<std::string>& searchPaths,
                            bool throwWhenMissing) {
  const std::string uriPath = getFileUriPath(uri);
  // Disk names on this platform are POSIX; a drive letter is as absolute
  // here as a leading slash.
  const path relative(uriPath, path::posix_path);
  // An absolute path raises this error even when throwWhenMissing is false; that flag covers only
  // files that were not found.
  if (!searchPaths.empty() && (relative.is_absolute() || hasDriveLetter(uriPath))) {
    throw std::runtime_error("path::operator/(): expected a relative path!");
  }
  // A path that leaves its base folder is not looked up at all and ends up reported as missing.
  // Otherwise the first search path holding a regular match wins.
  if (!ostrel::leavesBaseFolder(uriPath)) {
    for (const std::string& searchPath : searchPaths) {
      const path candidate = path(searchPath, path::posix_path) / relative;
      if (candidate.exists() && candidate.is_file()) return candidate.str(path::posix_path);
    }
  }
  if (!throwWhenMissing) return std::string();
  throw File::MissingResourceException("Can't find file with URI `" + uri + "` in" +
                                       " searched paths " + searchPathsToText(searchPaths) + ".");
}

std::string makeFileUri(const std::string& pathText, const std::string& root) {
  const std::string file = withForwardSlashes(pathText);
  const std::string base = withForwardSlashes(root);
  if (file.compare(0, base.size(), base) != 0) return std::string();
  const std::size_t rest = file.find_first_not_of('/', base.size());
  return fileScheme() + (rest == std::string::npos ? std::string() : file.substr(rest));
}

std::string searchPathsToText(const std::vector<std::string>& searchPaths) {
  if (searchPaths.empty()) return "{}";
  return dumpJson(nlohmann::json(searchPaths));
}

}  // namespace MusicDSP
}  // namespace Quillmar
