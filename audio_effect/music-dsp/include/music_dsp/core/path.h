// A minimal file-system path of the music-DSP layer: name components, a
// flavour (Windows or POSIX) and an absolute flag, with joining, rendering to
// text and existence tests, over the audio layer's FilePath.
#pragma once

#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/path/file_path.h"

namespace Quillmar {
namespace MusicDSP {

class path {
 public:
  enum path_type { windows_path = 0, posix_path = 1 };

  path() = default;
  // Read in the Windows flavour.
  path(const std::string& text);  // NOLINT: converts like the text
  path(const std::string& text, path_type type);

  void set(const std::string& text, path_type type);

  // Throws std::runtime_error "path::operator/(): expected a relative path!"
  // when other is absolute and "path::operator/(): expected a path of the
  // same type!" when the flavours differ.
  path operator/(const path& other) const;

  std::string str(path_type type = windows_path) const;
  // On this platform the UTF-8 text itself.
  std::string wstr(path_type type = windows_path) const;
  // What the operating system reports for the text in the native form;
  // false for anything it cannot describe.
  bool exists() const;
  bool is_file() const;

  path_type type() const;
  bool is_absolute() const { return filePath.isAbsolute(); }
  const std::vector<std::string>& components() const { return filePath.components(); }

 private:
  ostrel::FilePath filePath{std::string(), ostrel::FilePath::Flavour::kWindows};
};

}  // namespace MusicDSP
}  // namespace Quillmar
