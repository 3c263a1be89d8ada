// Small text helpers of the effect layer: splitting, extension removal, path
// joining and same-length replacement.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

// The pieces between delimiters: leading and doubled delimiters give empty
// pieces, a trailing one gives none, the empty text gives no piece. An empty
// delimiter splits nothing: a non-empty text comes back whole.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);
// Appends the pieces to `pieces`, keeping what it held.
void splitString(const std::string& text, const std::string& delimiter,
                 std::vector<std::string>& pieces);

// The text before the last '.', or the whole text without one.
std::string removeExtension(const std::string& path);

// Folder and name with the platform's separator between them, unless the
// folder already ends with it.
std::string joinPath(const std::string& folder, const std::string& name);

// Every non-overlapping occurrence of old_str replaced by new_str, which must
// have the same length; otherwise (or for an empty old_str) the text comes
// back unchanged.
std::string replaceAll(const std::string& text, const std::string& old_str,
                       const std::string& new_str);

}  // namespace ostrel
