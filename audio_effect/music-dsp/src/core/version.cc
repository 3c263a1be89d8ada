/*
 * Reports the library's version and git identity, and turns dotted version text back into three
 * numbers. The version getters read one compile-time constant, so the string and the separate
 * numbers agree. The git strings come from macros that the build can set, so they do not follow
 * that constant.
 */
#include "music_dsp/core/version.h"

#include <stdexcept>

// Filled in by the build from the source checkout.
#ifndef KIVO_MUSIC_DSP_GIT_DESCRIBE
#define KIVO_MUSIC_DSP_GIT_DESCRIBE "v12.2.2-0-g000000000"
#endif
#ifndef KIVO_MUSIC_DSP_GIT_HASH
#define KIVO_MUSIC_DSP_GIT_HASH "0000000000000000000000000000000000000000"
#endif

namespace Quillmar {
namespace MusicDSP {
namespace Version {
namespace {

constexpr SemanticVersion kLibraryVersion{12, 2, 2};

}  // namespace

std::string SemanticVersion::toString() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

SemanticVersion parse(const std::string& text) {
  // Builds the exception without throwing it, so both failure paths below carry the same message
  // with the refused text.
  const auto refuse = [&text]() {
    return std::invalid_argument("Version::parse cannot interpret short_string argument `" + text +
                                 "`");
  };
  const auto firstDot = text.find('.');
  const auto secondDot = firstDot == std::string::npos ? firstDot : text.find('.', firstDot + 1);
  // A text without two dots is no version any state was written with.
  if (secondDot == std::string::npos) throw refuse();
  try {
    SemanticVersion version;
    version.major = std::stoi(text.substr(0, firstDot));
    version.minor = std::stoi(text.substr(firstDot + 1, secondDot - firstDot - 1));
    // stoi stops at the first character that is not a digit, so "12.2.2-0-g0" gives patch 2.
    version.patch = std::stoi(text.substr(secondDot + 1));
    return version;
  } catch (const std::exception&) {
    // An empty, non-numeric or out-of-range part lands here, so callers see one exception type.
    throw refuse();
  }
}

std::string getVersionString() { return kLibraryVersion.toString(); }
std::int32_t getMajorVersion() { return kLibraryVersion.major; }
std::int32_t getMinorVersion() { return kLibraryVersion.minor; }
std::int32_t getPatchVersion() { return kLibraryVersion.patch; }
SemanticVersion getVersion() { return kLibraryVersion; }
std::string getGitDescribe() { return KIVO_MUSIC_DSP_GIT_DESCRIBE; }
std::string getGitHash() { return KIVO_MUSIC_DSP_GIT_HASH; }

}  // namespace Version
}  // namespace MusicDSP
}  // namespace Quillmar
