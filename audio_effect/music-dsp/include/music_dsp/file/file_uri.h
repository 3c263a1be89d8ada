// "file://" URIs: their path, the file they name under a list of search
// folders, and the URI of a file below a root folder.
#pragma once

#include <string>
#include <vector>

namespace Quillmar {
namespace MusicDSP {

bool isFileUri(const std::string& uri);
// The text after "file://", or "" for any other URI.
std::string getFileUriPath(const std::string& uri);

// The first search path, in order, under which the URI's path names a
// regular file, joined in the platform's flavour. A URI path that is
// absolute in either flavour (a leading '/' or a drive letter) throws
// std::runtime_error "path::operator/(): expected a relative path!" when
// there is a search path; one that climbs out of its search folder through
// ".." is never found. Not found: "" when throwWhenMissing is false, else
// File::MissingResourceException "Can't find file with URI `<uri>` in
// searched paths <searchPathsToText>.".
std::string UriFileResolver(const std::string& uri, const std::vector<std::string>& searchPaths,
                            bool throwWhenMissing);

// "file://" and the rest of the path after the root, without the slashes
// that follow the root, backslashes turned into '/'; "" when the path is not
// below the root.
std::string makeFileUri(const std::string& path, const std::string& root);

// A compact JSON array of the paths; an empty list gives "{}".
std::string searchPathsToText(const std::vector<std::string>& searchPaths);

}  // namespace MusicDSP
}  // namespace Quillmar
