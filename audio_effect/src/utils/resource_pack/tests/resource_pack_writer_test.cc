/*
 * Builds a small folder tree for each test, runs ResourcePackWriter over it, and checks the listed
 * files, the result of write and single bytes of the image. Input goes below `in`, while packs are
 * written next to it under the same root, so an output never becomes input of a later image in the
 * same test.
 */
#include "audio_effect/src/utils/resource_pack/resource_pack_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class ResourcePackWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(KIVO_TEST_DATA_DIR) /
            ("pack_writer_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a run that ended before TearDown may have left; the test's name in the path
    // keeps the tests out of each other's folders.
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
  }
  void TearDown() override { fs::remove_all(root_); }
  void AddFile(const std::string& name, const std::string& text) {
    const fs::path path = root_ / "in" / name;
    // Lets a name carry folders of its own, as in "sub/x/y/z.bin".
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string Folder() const { return (root_ / "in").string(); }
  fs::path root_;
};

TEST_F(ResourcePackWriterTest, ListsEveryFileBelowTheFolder) {
  AddFile("graph.json", "{}");
  AddFile("sub/a.bin", "a");
  AddFile("sub/x/y/z.bin", "z");
  fs::create_directories(root_ / "in/empty_dir");
  // A link back up the tree must not be followed.
  fs::create_directory_symlink(root_ / "in", root_ / "in/sub/loop");
  // The entry already there shows that listFiles appends instead of replacing. The sort starts
  // behind it because directory iteration has no fixed order.
  std::vector<std::string> files = {"kept"};
  ResourcePackWriter::listFiles(Folder(), files);
  std::sort(files.begin() + 1, files.end());
  const std::vector<std::string> expected = {"kept", Folder() + "/graph.json",
                                             Folder() + "/sub/a.bin", Folder() + "/sub/x/y/z.bin"};
  EXPECT_EQ(files, expected);
}

TEST_F(ResourcePackWriterTest, NoFileMeansNoPack) {
  fs::create_directories(root_ / "in/only_dirs/deeper");
  const ResourcePackWriter writer(Folder(), 1, 0);
  EXPECT_TRUE(writer.buildImage().empty());
  EXPECT_FALSE(writer.write((root_ / "out.bin").string()));
  EXPECT_FALSE(fs::exists(root_ / "out.bin"));
  // A folder that does not exist ends like one without files: an empty image, not an exception.
  EXPECT_TRUE(ResourcePackWriter((root_ / "absent").string(), 1, 0).buildImage().empty());
}

TEST_F(ResourcePackWriterTest, WriteReportsFailures) {
  AddFile("a.bin", "a");
  const ResourcePackWriter writer(Folder(), 1, 0);
  // A target without an extension is refused, and nothing is left on disk.
  EXPECT_FALSE(writer.write((root_ / "no_extension").string()));
  EXPECT_FALSE(fs::exists(root_ / "no_extension"));
  // Neither x nor x/y exists yet, so write has to create the parent folders itself.
  EXPECT_TRUE(writer.write((root_ / "x/y/out.pack").string()));
  EXPECT_EQ(fs::file_size(root_ / "x/y/out.pack"), writer.buildImage().size());
}

TEST_F(ResourcePackWriterTest, AnyNonZeroModeStoresTheByteThatSelects256Bits) {
  AddFile("a.bin", "a");
  const std::vector<std::uint8_t> one = ResourcePackWriter(Folder(), 1, 1).buildImage();
  // 256 has a zero low byte, so merely narrowing the mode to a byte would store 0; the image must
  // match that of mode 1 throughout.
  const std::vector<std::uint8_t> other = ResourcePackWriter(Folder(), 1, 256).buildImage();
  EXPECT_EQ(one[24], 1);
  EXPECT_EQ(other, one);
  EXPECT_EQ(ResourcePackWriter(Folder(), 1, 0).buildImage()[24], 0);
}

}  // namespace
}  // namespace ostrel
