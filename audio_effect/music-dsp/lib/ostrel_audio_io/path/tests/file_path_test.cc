/*
 * Checks path splitting, joining, rendering, file-system lookups and the test for names that climb
 * out of a folder. Most cases are pure text; only the existence test touches the disk, where it
 * creates a probe file and removes it again.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/path/file_path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Flavour = FilePath::Flavour;
using Parts = std::vector<std::string>;

TEST(FilePathTest, SplitsByFlavour) {
  const struct {
    const char* text;
    Flavour flavour;
    Parts components;
    bool absolute;
  } cases[] = {
      {"C:\\data\\a.wav", Flavour::kWindows, {"C:", "data", "a.wav"}, true},
      {"data/b", Flavour::kWindows, {"data", "b"}, false},
      {"\\\\?\\C:\\x", Flavour::kWindows, {"C:", "x"}, true},
      {"/usr/lib", Flavour::kPosix, {"usr", "lib"}, true},
      {"a\\b/c", Flavour::kPosix, {"a\\b", "c"}, false},
      {"", Flavour::kPosix, {}, false},
  };
  for (const auto& c : cases) {
    const FilePath path(c.text, c.flavour);
    EXPECT_EQ(path.components(), c.components) << c.text;
    EXPECT_EQ(path.isAbsolute(), c.absolute) << c.text;
  }
  EXPECT_EQ(FilePath("/usr/lib", Flavour::kPosix).str(), "/usr/lib");
}

// Both refusals, one for an absolute argument and one for a different flavour, must leave the path
// as the successful append left it, so the text is compared again afterwards.
TEST(FilePathTest, JoinsOnlyRelativePathsOfTheSameFlavour) {
  FilePath windows("C:\\a", Flavour::kWindows);
  ASSERT_TRUE(windows.append(FilePath("b\\c", Flavour::kWindows)));
  EXPECT_EQ(windows.str(), "C:\\a\\b\\c");
  EXPECT_FALSE(windows.append(FilePath("C:\\b", Flavour::kWindows)));
  EXPECT_FALSE(windows.append(FilePath("b", Flavour::kPosix)));
  EXPECT_EQ(windows.str(), "C:\\a\\b\\c");

  // The trailing slash adds no component, but "." is kept as one, so the joined text still begins
  // with "./".
  FilePath posix("./", Flavour::kPosix);
  ASSERT_TRUE(posix.append(FilePath("sounds/a.wav", Flavour::kPosix)));
  EXPECT_EQ(posix.str(), "./sounds/a.wav");
  EXPECT_FALSE(posix.append(FilePath("/etc", Flavour::kPosix)));
}

TEST(FilePathTest, LongWindowsPathsGetThePrefix) {
  // "C:" counts 3 and the long name 301, which makes 304 and passes the limit of 260; "C:\short"
  // counts only 9.
  const std::string longName(300, 'x');
  EXPECT_EQ(FilePath("C:\\" + longName, Flavour::kWindows).str(), "\\\\?\\C:\\" + longName);
  EXPECT_EQ(FilePath("C:\\short", Flavour::kWindows).str(), "C:\\short");
}

TEST(FilePathTest, ExistenceComesFromTheFileSystem) {
  // The folder has to exist and be writable beforehand, because fopen creates the file but not its
  // parent folders.
  const std::string folder = KIVO_TEST_DATA_DIR;
  const std::string file = folder + "/file_path_probe.txt";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(FilePath(file).isFile());
  EXPECT_TRUE(FilePath(folder).exists());
  // A folder exists without being a regular file, which separates isFile() from exists().
  EXPECT_FALSE(FilePath(folder).isFile());
  EXPECT_FALSE(FilePath(folder + "/missing").exists());
  std::remove(file.c_str());
}

TEST(FilePathTest, NamesThatLeaveTheirFolder) {
  const struct {
    const char* name;
    bool leaves;
  } cases[] = {
      {"a.wav", false},         {"sounds/a.wav", false},   {"a/../b", false},
      {"./a", false},           {"../a", true},            {"a/../../b", true},
      {"..\\a", true},          {"a\\..\\..\\b", true},    {"/etc/passwd", true},
      {"\\x", true},            {"C:\\x", true},           {"c:x", true},
      {"..a/b", false},         {"", false},
  };
  // Components are compared whole, so "..a" is an ordinary name, while "c:x" counts as rooted
  // through its drive letter even without a separator.
  for (const auto& c : cases) EXPECT_EQ(leavesBaseFolder(c.name), c.leaves) << c.name;
}

}  // namespace
}  // namespace ostrel
