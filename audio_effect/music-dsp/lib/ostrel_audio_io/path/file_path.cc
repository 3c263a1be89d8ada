/*
 * Breaks path text into components with a flavour and an absolute flag, and builds text back from
 * them. set() replaces all three values, append() only extends the components, and str() joins
 * them again. The existence tests render the path in the native form and pass it to stat().
 * leavesBaseFolder() judges a raw name with the same splitter and needs no FilePath.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/path/file_path.h"

#include <sys/stat.h>

#include <cctype>

namespace ostrel {
namespace {

constexpr char kLongPathPrefix[] = "\\\\?\\";
constexpr size_t kMaxShortPath = 260;

// Empty pieces are dropped, so "a//b/" gives "a" and "b". A leading separator leaves no trace in
// the result, which is why set() records absoluteness separately.
std::vector<std::string> split(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t next = text.find_first_of(separators, start);
    const size_t end = next == std::string::npos ? text.size() : next;
    if (end > start) parts.push_back(text.substr(start, end - start));
    if (next == std::string::npos) break;
    start = next + 1;
  }
  return parts;
}

bool hasDriveLetter(const std::string& text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
         text[1] == ':';
}

bool statOf(const std::string& text, struct stat* info) {
  return !text.empty() && ::stat(text.c_str(), info) == 0;
}

}  // namespace

FilePath::FilePath(const std::string& text, Flavour flavour) { set(text, flavour); }

void FilePath::set(const std::string& text, Flavour flavour) {
  flavour_ = flavour;
  if (flavour == Flavour::kPosix) {
    components_ = split(text, "/");
    absolute_ = !text.empty() && text[0] == '/';
    return;
  }
  // sizeof counts the terminating NUL, so the 1 taken off leaves the prefix's four characters.
  const std::string rest =
      text.compare(0, sizeof(kLongPathPrefix) - 1, kLongPathPrefix) == 0
          ? text.substr(sizeof(kLongPathPrefix) - 1)
          : text;
  components_ = split(rest, "/\\");
  absolute_ = hasDriveLetter(rest);
}

bool FilePath::append(const FilePath& relative) {
  if (relative.absolute_ || relative.flavour_ != flavour_) return false;
  components_.insert(components_.end(), relative.components_.begin(),
                     relative.components_.end());
  return true;
}

std::string FilePath::str(Flavour separators) const {
  const char separator = separators == Flavour::kPosix ? '/' : '\\';
  std::string text;
  if (absolute_) {
    if (flavour_ == Flavour::kPosix) {
      text = "/";
    } else {
      // Each component is counted with a separator, so the total is one more than the joined
      // length.
      size_t total = 0;
      for (const std::string& c : components_) total += c.size() + 1;
      if (total > kMaxShortPath) text = kLongPathPrefix;
    }
  }
  for (size_t i = 0; i < components_.size(); ++i) {
    if (i > 0) text += separator;
    text += components_[i];
  }
  return text;
}

bool FilePath::exists() const {
  struct stat info;
  return statOf(str(kNative), &info);
}

bool FilePath::isFile() const {
  struct stat info;
  return statOf(str(kNative), &info) && S_ISREG(info.st_mode);
}

bool leavesBaseFolder(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\' || hasDriveLetter(name)) return true;
  // The depth is tested at every step, not just at the end: "../a" finishes at 0 but has already
  // been at -1. "a/../../b" runs 1, 0, -1 and is reported.
  int depth = 0;
  for (const std::string& component : split(name, "/\\")) {
    if (component == "..") {
      if (--depth < 0) return true;
    } else if (component != ".") {
      ++depth;
    }
  }
  return false;
}

}  // namespace ostrel
