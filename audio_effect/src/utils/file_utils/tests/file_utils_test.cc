/*
 * Tests the extension rule, the writing of files into folders that do not exist yet, and the
 * creation of nested folders. The tests that touch the disk work under a scratch folder, which
 * they clear before use and remove at the end.
 */
#include "audio_effect/src/utils/file_utils/file_utils.h"

#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(PathHasExtensionTest, Table) {
  struct Case {
    const char* path;
    int expected;
  };
  // 1 means an extension, 2 none. In "name." the dot is last but follows a letter, giving 1; in
  // ".." the last dot follows another dot, giving 2. In "/tmp/build.1/pack" the dot lies before
  // the last slash and is ignored.
  const Case cases[] = {
      {"dir/file.txt", 1}, {"a.b", 1},    {"name.", 1},   {"out/pack.bin", 1},
      {"./dir", 2},        {"../dir", 2}, {"dir/", 2},    {"x/..", 2},
      {"out/pack", 2},     {"../out", 2}, {"", 2},        {"..", 2},
      {"/tmp/build.1/pack", 2}, {"/tmp/build.1/pack.bin", 1}, {"v1.2/.config", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_has_extension(c.path), c.expected) << c.path;
  }
}

class WriteFileWithDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kivo_test::ScratchDir("write_file_with_dirs");
    // Leftovers of an interrupted run would make the checks for missing folders meaningless.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Path(const char* relative) const { return (root_ / relative).string(); }
  fs::path root_;
};

TEST_F(WriteFileWithDirsTest, CreatesMissingFoldersAndWritesTheBytes) {
  // The zero in the middle shows that the length of the span counts, not a terminator.
  const std::vector<std::uint8_t> data = {1, 2, 3, 0, 5};
  EXPECT_EQ(write_file_with_dirs(Path("a/b/c.bin"), data), kWriteFileWritten);
  std::ifstream in(Path("a/b/c.bin"), std::ios::binary);
  const std::vector<std::uint8_t> back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back, data);
  // Writing again into the existing folders truncates and rewrites.
  EXPECT_EQ(write_file_with_dirs(Path("a/b/c.bin"), kivocore::span<const std::uint8_t>(data).first(2)),
            kWriteFileWritten);
  // Two bytes rather than five prove that the old content was cut off.
  EXPECT_EQ(fs::file_size(Path("a/b/c.bin")), 2u);
}

TEST_F(WriteFileWithDirsTest, EmptyBufferWritesAnEmptyFile) {
  // An empty span still creates the file and counts as written.
  EXPECT_EQ(write_file_with_dirs(Path("empty.bin"), {}), kWriteFileWritten);
  EXPECT_EQ(fs::file_size(Path("empty.bin")), 0u);
}

TEST_F(WriteFileWithDirsTest, Refusals) {
  const std::vector<std::uint8_t> data = {1};
  EXPECT_EQ(write_file_with_dirs("", data), kWriteFileEmptyPath);
  EXPECT_EQ(write_file_with_dirs(Path("a/b/c"), data), kWriteFileNoExtension);
  // The extension test comes before any folder is created, so a refused path leaves nothing
  // behind.
  EXPECT_FALSE(fs::exists(root_ / "a"));
  // A regular file where a folder is needed: the folder cannot be made, so
  // the open fails.
  std::ofstream(Path("plain.txt")) << "x";
  EXPECT_EQ(write_file_with_dirs(Path("plain.txt/c.bin"), data), kWriteFileCannotOpen);
}

TEST(CreateDirectoriesTest, MakesNestedFoldersAndAcceptsExisting) {
  const fs::path root = kivo_test::ScratchDir("create_directories");
  fs::remove_all(root);
  EXPECT_TRUE(create_directories((root / "x/y").string()));
  EXPECT_TRUE(fs::is_directory(root / "x/y"));
  // The standard call reports false when it creates nothing, so success here rests on the folder's
  // existence instead.
  EXPECT_TRUE(create_directories((root / "x/y").string()));
  fs::remove_all(root);
}

}  // namespace
}  // namespace ostrel
