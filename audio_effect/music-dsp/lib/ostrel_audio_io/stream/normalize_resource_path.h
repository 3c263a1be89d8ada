// The form of a resource name that is looked up in zip archives and search
// folders.
#pragma once

#include <string>

namespace ostrel {

// Collapses every run of '/' into one, then drops everything up to and
// including the first ":/" (so "file://a/b" and "C:/a/b" both give "a/b").
// Backslashes, "." and ".." components and letter case stay as they are.
std::string normalizeResourcePath(const std::string& name);

}  // namespace ostrel
