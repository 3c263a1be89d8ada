/*
 * Runs FileReader against a ten-byte file of digits, where each byte's value equals its offset, so
 * a wrong position shows in the text read. The file is created anew for each test and its folder
 * removed afterwards. Missing and closed files are covered as well.
 */
#include "audio_effect/src/utils/file_utils/file_reader.h"

#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class FileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kivo_test::ScratchDir("file_reader");
    fs::create_directories(dir_);
    path_ = (dir_ / "ten.bin").string();
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
    // before a test opens the file.
    std::ofstream(path_, std::ios::binary) << "0123456789";
  }
  // Readers are local to the test bodies and therefore already closed here.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string path_;
};

TEST_F(FileReaderTest, ReadsSeeksAndTells) {
  FileReader reader(path_);
  ASSERT_TRUE(reader.isOpen());
  EXPECT_EQ(reader.getPath(), path_);
  std::vector<std::uint8_t> buffer(4);
  EXPECT_EQ(reader.read(buffer), 4u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
  EXPECT_EQ(reader.tell(), 4);
  // Two bytes before the end is offset 8, so the next read of four bytes gets only "89".
  EXPECT_EQ(reader.seek(-2, 2), 0);
  EXPECT_EQ(reader.read(buffer), 2u);  // short read at the end
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 2), "89");
  EXPECT_EQ(reader.seek(3, 0), 0);
  // Relative to the current position: 3 + 2 = 5.
  EXPECT_EQ(reader.seek(2, 1), 0);
  EXPECT_EQ(reader.tell(), 5);
}

TEST_F(FileReaderTest, SizeLeavesThePositionAlone) {
  FileReader reader(path_);
  // Starts away from both ends, so a size() that left the position at 0 or 10 would be noticed.
  ASSERT_EQ(reader.seek(7, 0), 0);
  EXPECT_EQ(reader.size(), 10);
  EXPECT_EQ(reader.tell(), 7);
}

TEST_F(FileReaderTest, ReadAllReturnsTheWholeFileFromAnyPosition) {
  FileReader reader(path_);
  // readAll() must rewind by itself; without that only "6789" would come back.
  reader.seek(6, 0);
  const std::vector<std::uint8_t> all = reader.readAll();
  EXPECT_EQ(std::string(all.begin(), all.end()), "0123456789");
}

TEST_F(FileReaderTest, MissingFileIsNotOpenAndHarmless) {
  FileReader reader((dir_ / "missing.bin").string());
  EXPECT_FALSE(reader.isOpen());
  std::vector<std::uint8_t> buffer(4);
  EXPECT_EQ(reader.read(buffer), 0u);
  EXPECT_EQ(reader.seek(0, 0), -1);
  EXPECT_EQ(reader.tell(), -1);
  EXPECT_EQ(reader.size(), -1);
  EXPECT_TRUE(reader.readAll().empty());
  // Closing a reader that never opened must also be accepted.
  reader.close();
}

TEST_F(FileReaderTest, CloseIsIdempotent) {
  FileReader reader(path_);
  reader.close();
  EXPECT_FALSE(reader.isOpen());
  // The second call returns early on closed_, as does the destructor's call after it.
  reader.close();
  std::vector<std::uint8_t> buffer(4);
  EXPECT_EQ(reader.read(buffer), 0u);
}

}  // namespace
}  // namespace ostrel
