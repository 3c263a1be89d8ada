/*
 * Splits, trims, joins and replaces text with plain std::string searches, returning new strings
 * and leaving the inputs unchanged.
 */
#include "audio_effect/src/utils/ae_string_utils.h"

#include <cassert>

namespace ostrel {

// With "," the text "a,,b," gives "a", "" and "b". The text must not be an element of pieces,
// since push_back may move those elements.
void splitString(const std::string& text, const std::string& delimiter,
                 std::vector<std::string>& pieces) {
  size_t start = 0;
  if (!delimiter.empty()) {
    for (size_t at = text.find(delimiter); at != std::string::npos;
         at = text.find(delimiter, start)) {
      pieces.push_back(text.substr(start, at - start));
      start = at + delimiter.size();
    }
  }
  // After a trailing delimiter start equals the text size, so no empty last piece is added.
  if (start < text.size()) pieces.push_back(text.substr(start));
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  splitString(text, delimiter, pieces);
  return pieces;
}

std::string removeExtension(const std::string& path) {
  // The last dot alone counts: "a.tar.gz" becomes "a.tar".
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string joinPath(const std::string& folder, const std::string& name) {
#if defined(_WIN32)
  constexpr char kSeparator = '\\';
#else
  constexpr char kSeparator = '/';
#endif
  if (!folder.empty() && folder.back() == kSeparator) return folder + name;
  // An empty folder also gets the separator, so the result then starts with it.
  return folder + kSeparator + name;
}

std::string replaceAll(const std::string& text, const std::string& old_str,
                       const std::string& new_str) {
  // Where asserts are enabled, unequal lengths stop the program; elsewhere the check below returns
  // the text unchanged.
  assert(old_str.length() == new_str.length());
  std::string result = text;
  // Positions are found in the input, so they hold in the copy only while
  // both strings have one length; an empty pattern would match forever.
  if (old_str.empty() || old_str.length() != new_str.length()) return result;
  // Searching the input, not the result, means replaced text is not matched again: "aaa" with "aa"
  // to "bb" gives "bba".
  for (size_t at = text.find(old_str); at != std::string::npos;
       at = text.find(old_str, at + old_str.size())) {
    result.replace(at, old_str.size(), new_str);
  }
  return result;
}

}  // namespace ostrel
