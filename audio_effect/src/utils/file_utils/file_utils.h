// Path tests and the writing of a buffer to a file whose folders may not yet
// exist.
#pragma once

#include <cstdint>
#include <string>

#include "common_util/span.h"

namespace ostrel {

// 1 when the last '.' of the path starts a file extension ("dir/file.txt",
// "a.b", "name."), else 2 ("./dir", "../dir", "dir/", "x/..", no '.').
int path_has_extension(std::string path);

// Creates the folder and every missing parent; true when the folder exists
// afterwards.
bool create_directories(std::string path);

// Results of write_file_with_dirs.
enum WriteFileResult : int {
  kWriteFileWritten = 1,
  kWriteFileShort = 0,
  kWriteFileEmptyPath = -1,
  kWriteFileCannotOpen = -2,
  kWriteFileNoExtension = -3,
};

// Writes data to path, creating the folders before the last '/'. A path
// without an extension is taken to name a folder and nothing is written.
int write_file_with_dirs(std::string path, kivocore::span<const std::uint8_t> data);

}  // namespace ostrel
