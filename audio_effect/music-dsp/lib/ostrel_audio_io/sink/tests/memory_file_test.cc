/*
 * Checks MemoryFile through the bytes it exposes and through a file saved to a scratch folder.
 * Unlike DiskFile, its reads and writes count bytes, so the expected numbers are lengths. The
 * position is checked next to the data because reads, writes, appends and seeks all move the same
 * one.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/memory_file.h"

#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ostrel::MemoryFile;

std::vector<uint8_t> Bytes(const MemoryFile& file) {
  return std::vector<uint8_t>(file.getData(), file.getData() + file.getSize());
}

kivocore::span<const uint8_t> View(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(MemoryFileTest, WritePastTheEndFillsTheGapWithZeros) {
  MemoryFile file;
  // The seek alone succeeds on empty data and adds no bytes; the write of 2 bytes at 10 then makes
  // 12.
  ASSERT_EQ(file.seek(10, 0), 0);
  EXPECT_EQ(file.write(View("xy")), 2);
  std::vector<uint8_t> expected(10, 0);
  expected.push_back('x');
  expected.push_back('y');
  EXPECT_EQ(Bytes(file), expected);
  EXPECT_EQ(file.tell(), 12);
}

TEST(MemoryFileTest, WriteOverwritesInsideTheData) {
  MemoryFile file;
  file.append(std::string("abcdef"));
  // append left the position at 6, so without this seek the write would extend the data instead of
  // replacing "cd".
  ASSERT_EQ(file.seek(2, 0), 0);
  EXPECT_EQ(file.write(View("XY")), 2);
  EXPECT_EQ(file.tell(), 4);
  EXPECT_EQ(Bytes(file), std::vector<uint8_t>({'a', 'b', 'X', 'Y', 'e', 'f'}));
}

TEST(MemoryFileTest, ReadStopsAtTheEnd) {
  MemoryFile file;
  file.append(std::string("0123456789"));
  ASSERT_EQ(file.seek(4, 0), 0);
  uint8_t buffer[100] = {};
  // Of the 100 bytes asked for, 6 remain after position 4; the second read starts at the end and
  // gets none.
  EXPECT_EQ(file.read(buffer), 6);
  EXPECT_EQ(buffer[0], '4');
  EXPECT_EQ(file.read(buffer), 0);
  EXPECT_EQ(file.read({nullptr, 0}), 0);
}

TEST(MemoryFileTest, SeekRefusesUnknownWhenceAndTargetsBeforeTheStart) {
  MemoryFile file;
  file.append(std::string("0123456789"));
  ASSERT_EQ(file.seek(3, 0), 0);
  EXPECT_EQ(file.seek(1, 3), -1);
  EXPECT_EQ(file.tell(), 3);
  // Before the start: refused, so no later write can land outside the data.
  EXPECT_EQ(file.seek(-5, 1), -1);
  // From the end of 10 bytes, -11 would land at -1, while -2 below lands at 8.
  EXPECT_EQ(file.seek(-11, 2), -1);
  EXPECT_EQ(file.tell(), 3);
  EXPECT_EQ(file.seek(-2, 2), 0);
  EXPECT_EQ(file.tell(), 8);
  EXPECT_EQ(file.seek(1, 1), 0);
  EXPECT_EQ(file.tell(), 9);
}

// "a\nb" gains one '\r' and counts 4; the line feed that arrives through %s stays alone and counts
// 3, which makes 7 in all.
TEST(MemoryFileTest, PrintfPutsCarriageReturnsOnlyIntoTheFormat) {
  MemoryFile file;
  EXPECT_EQ(file.printf("a\nb"), 4);
  EXPECT_EQ(file.printf("%s", "c\nd"), 3);
  EXPECT_EQ(file.printf("%s", ""), 0);
  EXPECT_EQ(Bytes(file), std::vector<uint8_t>({'a', '\r', '\n', 'b', 'c', '\n', 'd'}));
  EXPECT_EQ(file.tell(), 7);
}

TEST(MemoryFileTest, PrintfCutsLongTextTo8190Characters) {
  MemoryFile file;
  const std::string long_text(9000, 'z');
  // vsnprintf reports the full 9000 characters, so the length has to be capped before the text is
  // built from the buffer.
  EXPECT_EQ(file.printf("%s", long_text.c_str()), 8190);
  EXPECT_EQ(file.getSize(), 8190u);
}

TEST(MemoryFileTest, OpenKeepsTheDataAndRewinds) {
  MemoryFile file;
  file.append(std::string("keep"));
  EXPECT_TRUE(file.open("name.bin"));
  EXPECT_EQ(file.getPath(), "name.bin");
  EXPECT_EQ(file.tell(), 0);
  EXPECT_EQ(file.getSize(), 4u);
  EXPECT_TRUE(file.open(nullptr));
  EXPECT_EQ(file.getPath(), "");
}

TEST(MemoryFileTest, SetDataReplacesAndAssignmentCopies) {
  MemoryFile file;
  file.open("a");
  file.setData(View("xyz"));
  EXPECT_EQ(file.tell(), 0);
  EXPECT_EQ(file.getSize(), 3u);
  // A position other than 0 shows that the assignment copies it too.
  file.seek(2, 0);
  MemoryFile copy;
  copy = file;
  EXPECT_EQ(copy.getPath(), "a");
  EXPECT_EQ(copy.tell(), 2);
  EXPECT_EQ(Bytes(copy), Bytes(file));
  file.setData({nullptr, 0});
  EXPECT_EQ(file.getSize(), 0u);
  EXPECT_EQ(file.append(kivocore::span<const uint8_t>()), 0);
  EXPECT_EQ(file.write({nullptr, 0}), 0);
}

TEST(MemoryFileTest, SaveToFileWritesTheWholeDataOrReportsFailure) {
  MemoryFile file;
  file.open("memory_file_saved.bin");
  file.append(std::string("saved bytes"));
  // The prefix is joined to the name as it is, so the folder needs its closing slash.
  const std::string folder = kivo_test::ScratchDir().string() + "/";
  ASSERT_TRUE(file.saveToFile(folder.c_str()));
  std::ifstream in(folder + "memory_file_saved.bin", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "saved bytes");
  EXPECT_FALSE(file.saveToFile("/nonexistent-folder/"));
  // A full disk is reported: the close flushes into /dev/full and fails.
  MemoryFile full;
  full.open("full");
  full.append(std::string("x"));
  EXPECT_FALSE(full.saveToFile("/dev/"));
}

}  // namespace
