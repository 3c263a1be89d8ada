// A minimal file-system path: name components, a flavour (Windows or POSIX)
// and an absolute flag, with joining, rendering to text and existence tests.
// Disk lookups use the native (POSIX) flavour; the Windows rules stay here for
// names that arrive from archives, which may carry backslashes and drive
// letters.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

class FilePath {
 public:
  enum class Flavour { kWindows = 0, kPosix = 1 };

  // The flavour of the platform's own file names.
  static constexpr Flavour kNative = Flavour::kPosix;

  FilePath() = default;
  explicit FilePath(const std::string& text, Flavour flavour = kNative);

  // POSIX: split at '/', absolute when the text begins with '/'.
  // Windows: a leading "\\?\" is dropped, split at '/' and '\', absolute when
  // the text begins with a drive letter and a colon.
  void set(const std::string& text, Flavour flavour);

  Flavour flavour() const { return flavour_; }
  bool isAbsolute() const { return absolute_; }
  const std::vector<std::string>& components() const { return components_; }

  // Appends the components of a relative path of the same flavour. Answers
  // false and leaves this path unchanged otherwise.
  bool append(const FilePath& relative);

  // The text with the separators of the given flavour; an absolute POSIX path
  // begins with '/', an absolute Windows path longer than 260 characters with
  // the long-path prefix.
  std::string str(Flavour separators) const;
  std::string str() const { return str(flavour_); }

  // What the operating system reports for the text in the native form; false
  // for anything it cannot describe.
  bool exists() const;
  bool isFile() const;

 private:
  Flavour flavour_ = kNative;
  std::vector<std::string> components_;
  bool absolute_ = false;
};

// True for a name that, joined to a folder, would point outside it: rooted in
// either flavour (a leading '/' or '\', a drive letter) or climbing above its
// start through ".." components split at either separator.
bool leavesBaseFolder(const std::string& name);

}  // namespace ostrel
