/*
 * Joins fixed strings with two build macros, each falling back on its own, so the text keeps its
 * layout when the build defines neither.
 */
#include "kivo_interface/src/capi/version_text.h"

// Given by the build (kivo_interface/CMakeLists.txt).
#ifndef KIVO_BUILD_COMMIT
#define KIVO_BUILD_COMMIT "0000000000000000000000000000000000000000"
#endif
#ifndef KIVO_BUILD_TIME
#define KIVO_BUILD_TIME "1970-01-01 00:00:00 +0000"
#endif

namespace kivocore {
namespace capi {
namespace {

constexpr const char* kVersionTag = "win_2.2.1";
constexpr const char* kNotice = "kivocore audio processing library";

}  // namespace

std::string makeVersionText() {
  // The first operand must be a std::string, since + cannot join two char pointers.
  return std::string("kivo_core v") + kVersionTag + "-" + KIVO_BUILD_COMMIT + " (" +
         KIVO_BUILD_TIME + ")\n" + kNotice + "\n";
}

}  // namespace capi
}  // namespace kivocore
