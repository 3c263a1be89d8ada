/*
 * Checks a path type that keeps a list of components, a flavour (Windows or POSIX) and whether the
 * path is absolute. Text is split by the rules of its flavour and rendered again with the
 * separators asked for. Joining needs a relative right-hand side of the same flavour, and the last
 * test compares the file queries with real entries on disk.
 */
#include "music_dsp/core/path.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

struct ParseCase {
  std::string text;
  path::path_type type;
  std::vector<std::string> components;
  bool absolute;
};

TEST(Path, SplitsTextIntoComponentsByFlavour) {
  // Windows text splits at both kinds of slash, while POSIX keeps a backslash as part of a name.
  // Doubled and trailing separators leave no empty components, and the long-path prefix is
  // dropped, so it never shows up as a component.
  const std::vector<ParseCase> cases = {
      {"C:\\data\\a.wav", path::windows_path, {"C:", "data", "a.wav"}, true},
      {"data/b", path::windows_path, {"data", "b"}, false},
      {"\\\\?\\C:\\x", path::windows_path, {"C:", "x"}, true},
      {"a\\\\b\\", path::windows_path, {"a", "b"}, false},
      {"/usr/lib", path::posix_path, {"usr", "lib"}, true},
      {"a\\b/c", path::posix_path, {"a\\b", "c"}, false},
      {"", path::posix_path, {}, false},
  };
  for (const ParseCase& c : cases) {
    const path p(c.text, c.type);
    EXPECT_EQ(p.components(), c.components) << c.text;
    EXPECT_EQ(p.is_absolute(), c.absolute) << c.text;
    EXPECT_EQ(p.type(), c.type) << c.text;
  }
  // With no flavour given, the text is read as a Windows path.
  EXPECT_EQ(path("C:\\x").type(), path::windows_path);
}

TEST(Path, RendersWithTheRequestedSeparators) {
  EXPECT_EQ(path("/usr/lib", path::posix_path).str(path::posix_path), "/usr/lib");
  EXPECT_EQ(path("C:\\data\\a.wav").str(), "C:\\data\\a.wav");
  // Only the separators change: the drive component stays, since rendering does not translate one
  // system's roots into another's.
  EXPECT_EQ(path("C:\\data\\a.wav").str(path::posix_path), "C:/data/a.wav");
  // The result compares with a narrow literal, so wstr returns a narrow string here.
  EXPECT_EQ(path("C:\\data\\a.wav").wstr(), "C:\\data\\a.wav");
}

TEST(Path, LongAbsoluteWindowsPathGetsThePrefix) {
  // Lengths plus one: 3 + 3 * 86 = 261 > 260, while 3 + 3 * 85 = 258 is not.
  const std::string name85(85, 'a');
  const std::string name84(84, 'a');
  const path longPath("C:\\" + name85 + "\\" + name85 + "\\" + name85);
  const path shortPath("C:\\" + name84 + "\\" + name84 + "\\" + name84);
  // Calling rfind with position 0 can match only at the start, so a result of 0 means "begins
  // with".
  EXPECT_EQ(longPath.str().rfind("\\\\?\\C:\\", 0), 0u);
  EXPECT_EQ(shortPath.str().rfind("C:\\", 0), 0u);
  // A relative path never carries it.
  EXPECT_EQ(path(name85 + "\\" + name85 + "\\" + name85 + "\\" + name85).str().find('?'),
            std::string::npos);
}

TEST(Path, JoinsRelativePathsOfTheSameFlavour) {
  EXPECT_EQ((path("C:\\a") / path("b\\c")).str(), "C:\\a\\b\\c");
  EXPECT_EQ((path("/usr", path::posix_path) / path("lib", path::posix_path)).str(path::posix_path),
            "/usr/lib");
  struct JoinError {
    path left;
    path right;
    std::string message;
  };
  // In the last row the right side is relative, so the mismatch of flavours alone causes the
  // error.
  const std::vector<JoinError> errors = {
      {path("C:\\a"), path("C:\\b"), "path::operator/(): expected a relative path!"},
      {path("/a", path::posix_path), path("/b", path::posix_path),
       "path::operator/(): expected a relative path!"},
      {path("/a", path::posix_path), path("b"), "path::operator/(): expected a path of the same type!"},
  };
  for (const JoinError& e : errors) {
    try {
      (void)(e.left / e.right);
      // Unlike FAIL, ADD_FAILURE does not leave the test, so the remaining rows still run.
      ADD_FAILURE() << e.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), e.message.c_str());
    }
  }
}

TEST(Path, TellsFilesFromFoldersAndMissingEntries) {
  const auto dir = kivo_test::ScratchDir();
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // queried.
  std::ofstream(dir / "f.txt") << "x";
  const path folder(dir.string(), path::posix_path);
  // Every part is given the POSIX flavour, because joining with a default Windows path would
  // throw.
  const path file = folder / path("f.txt", path::posix_path);
  const path missing = folder / path("none", path::posix_path);
  EXPECT_TRUE(file.exists());
  EXPECT_TRUE(file.is_file());
  EXPECT_TRUE(folder.exists());
  EXPECT_FALSE(folder.is_file());
  EXPECT_FALSE(missing.exists());
  // A missing entry answers false instead of throwing.
  EXPECT_FALSE(missing.is_file());
  // An empty path names nothing; it does not stand for the current directory.
  EXPECT_FALSE(path().exists());
}

}  // namespace
}  // namespace MusicDSP
}  // namespace Quillmar
