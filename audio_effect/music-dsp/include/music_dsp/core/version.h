// The music-DSP layer's version, written into every state text it produces,
// and the semantic-version values that state migration orders its steps by.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

namespace Quillmar {
namespace MusicDSP {
namespace Version {

struct SemanticVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;

  // "12.2.2".
  std::string toString() const;
};

inline bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
  return std::tie(a.major, a.minor, a.patch) == std::tie(b.major, b.minor, b.patch);
}
inline bool operator<(const SemanticVersion& a, const SemanticVersion& b) {
  return std::tie(a.major, a.minor, a.patch) < std::tie(b.major, b.minor, b.patch);
}
inline bool operator!=(const SemanticVersion& a, const SemanticVersion& b) { return !(a == b); }
inline bool operator>(const SemanticVersion& a, const SemanticVersion& b) { return b < a; }
inline bool operator<=(const SemanticVersion& a, const SemanticVersion& b) { return !(b < a); }
inline bool operator>=(const SemanticVersion& a, const SemanticVersion& b) { return !(a < b); }

// Reads "major.minor.patch", each a decimal integer read as std::stoi reads
// it (text after the patch number is ignored). Throws std::invalid_argument
// when a part does not read, or the text has fewer than two dots.
SemanticVersion parse(const std::string& text);

std::string getVersionString();
std::int32_t getMajorVersion();
std::int32_t getMinorVersion();
std::int32_t getPatchVersion();
SemanticVersion getVersion();
// Build data: "v12.2.2-<commits>-g<9 hex digits>" and the full commit hash.
std::string getGitDescribe();
std::string getGitHash();

}  // namespace Version
}  // namespace MusicDSP
}  // namespace Quillmar
