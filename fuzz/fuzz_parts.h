// Cuts a fuzz input into a fixed number of text parts at "\n--\n", so one
// input can carry several documents (a container's XML, a JSON request, a
// keyword list). Missing parts are empty; the last part keeps the rest.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kivo_fuzz {

inline std::vector<std::string> SplitParts(const std::string& text, std::size_t parts) {
  static const std::string kSeparator = "\n--\n";
  std::vector<std::string> out;
  std::size_t at = 0;
  while (out.size() + 1 < parts) {
    const std::size_t next = text.find(kSeparator, at);
    if (next == std::string::npos) break;
    out.push_back(text.substr(at, next - at));
    at = next + kSeparator.size();
  }
  out.push_back(text.substr(at));
  out.resize(parts);
  return out;
}

}  // namespace kivo_fuzz
