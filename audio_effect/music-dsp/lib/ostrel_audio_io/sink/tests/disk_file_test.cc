/*
 * Checks DiskFile against real files: what the calls answer, where the position ends up and which
 * bytes land on disk. Content is compared only after the file is closed, since before that bytes
 * may still sit in the stdio buffer.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/disk_file.h"

#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"

#include <fstream>
#include <iterator>
#include <string>

namespace {

using ostrel::DiskFile;

std::string ScratchPath(const char* name) { return kivo_test::ScratchFile(name); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

kivocore::span<const uint8_t> View(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(DiskFileTest, WithoutAnOpenFileEverythingFails) {
  DiskFile file;
  uint8_t byte = 0;
  EXPECT_EQ(file.tell(), -1);
  EXPECT_EQ(file.seek(0, 0), -1);
  EXPECT_EQ(file.read({&byte, 1}), 0);
  EXPECT_EQ(file.write({&byte, 1}), 0);
  EXPECT_EQ(file.append({&byte, 1}), 0);
  EXPECT_EQ(file.printf("x"), 0);
  EXPECT_FALSE(file.close());
  // "wb+" creates a missing file but not a missing folder.
  EXPECT_FALSE(file.open("/nonexistent-folder/file.bin"));
}

TEST(DiskFileTest, SecondOpenKeepsTheFirstFile) {
  DiskFile file;
  const std::string first = ScratchPath("disk_file_first.bin");
  ASSERT_TRUE(file.open(first.c_str()));
  EXPECT_FALSE(file.open(ScratchPath("disk_file_second.bin").c_str()));
  EXPECT_EQ(file.getPath(), first);
  EXPECT_EQ(file.write(View("abc")), 1);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(Slurp(first), "abc");
}

// From 40 only 60 bytes remain, so the one 100-byte block is incomplete: fread counts 0 blocks,
// yet it has consumed the 60 bytes, which puts the position at 100.
TEST(DiskFileTest, ShortReadAnswersZeroButMovesThePosition) {
  DiskFile file;
  ASSERT_TRUE(file.open(ScratchPath("disk_file_short.bin").c_str()));
  const std::string hundred(100, 'q');
  ASSERT_EQ(file.write(View(hundred)), 1);
  ASSERT_EQ(file.seek(40, 0), 0);
  uint8_t buffer[100];
  EXPECT_EQ(file.read(buffer), 0);
  EXPECT_EQ(file.tell(), 100);
  ASSERT_EQ(file.seek(-10, 2), 0);
  EXPECT_EQ(file.read({buffer, 10}), 1);
}

TEST(DiskFileTest, AppendAndPrintfGoToTheEnd) {
  const std::string path = ScratchPath("disk_file_append.bin");
  {
    DiskFile file;
    ASSERT_TRUE(file.open(path.c_str()));
    ASSERT_EQ(file.write(View("head")), 1);
    // The rewind shows that append finds the end by itself instead of overwriting "head".
    ASSERT_EQ(file.seek(0, 0), 0);
    EXPECT_EQ(file.append(View("+tail")), 1);
    // The format grows to "%d\r\n" and gives 4 bytes, but the answer is 1 because DiskFile counts
    // blocks.
    EXPECT_EQ(file.printf("%d\n", 42), 1);
  }  // the destructor closes
  EXPECT_EQ(Slurp(path), "head+tail42\r\n");
}

TEST(DiskFileTest, OpenForUpdateKeepsTheContent) {
  const std::string path = ScratchPath("disk_file_update.bin");
  {
    DiskFile file;
    ASSERT_TRUE(file.open(path.c_str()));
    file.write(View("abcdef"));
  }
  DiskFile file;
  ASSERT_TRUE(file.openForUpdate(path.c_str()));
  ASSERT_EQ(file.seek(2, 0), 0);
  EXPECT_EQ(file.write(View("XY")), 1);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(Slurp(path), "abXYef");
  DiskFile missing;
  EXPECT_FALSE(missing.openForUpdate(ScratchPath("disk_file_missing.bin").c_str()));
}

// Needs a system with /dev/full, where flushing fails for lack of space. The 8 bytes normally fit
// the stdio buffer, so the write itself shows no error and only fclose, which flushes, can report
// it.
TEST(DiskFileTest, CloseReportsAFullDisk) {
  DiskFile file;
  ASSERT_TRUE(file.open("/dev/full"));
  file.write(View("buffered"));
  EXPECT_FALSE(file.close());
}

}  // namespace
