/*
 * Checks the helpers that read file sizes, text and 32-bit words, those that edit paths and
 * strings, and the reader of length-prefixed records. File cases write exact bytes to a scratch
 * file and also pin what a missing file yields: zero or an empty string. Cases expected to log run
 * with stderr captured, so the message can be checked or kept out of the test output.
 */
#include "kivo_engine/src/common/file_text_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "common_util/testing/scratch_dir.h"

namespace {

// Binary mode keeps the bytes unchanged, and the temporary stream closes the file before the path
// is returned.
std::string Write(const std::string& name, const std::string& bytes) {
  const std::string path = kivo_test::ScratchFile(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// An 8-byte little-endian length field and the bytes it counts.
std::string Record(const std::string& payload) {
  // Only the low four bytes are filled in and the upper four stay zero; "first" gets 05 followed
  // by seven zeros.
  std::string field(8, '\0');
  for (int i = 0; i < 4; ++i) field[i] = static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  return field + payload;
}

TEST(FileHelpersTest, SizesTextAndWords) {
  const std::string path = Write("data.bin", std::string("\x01\x02\x03\x04\x05\x06", 6));
  EXPECT_EQ(kivo::getFileSize(path), 6);
  EXPECT_EQ(kivo::getFileSize(path + ".missing"), 0);
  EXPECT_EQ(kivo::ReadFileText(path).size(), 6u);
  EXPECT_EQ(kivo::ReadFileText(path + ".missing"), "");
  EXPECT_EQ(kivo::ReadFileU32(path, 0), 0x04030201u);
  // Offset 2 is the last that leaves four bytes, since 2 + 4 = 6; the lowest address holds the
  // lowest byte.
  EXPECT_EQ(kivo::ReadFileU32(path, 2), 0x06050403u);
  EXPECT_EQ(kivo::ReadFileU32(path, 3), 0u);  // fewer than 4 bytes there
  EXPECT_EQ(kivo::ReadFileU32(path, 100), 0u);
  EXPECT_EQ(kivo::ReadFileU32(path + ".missing", 0), 0u);
  const std::string text = Write("model.xml", "<model_param>\n</model_param>\n");
  EXPECT_EQ(kivo::ReadFileText(text), "<model_param>\n</model_param>\n");
}

TEST(TextHelpersTest, ParentDirReplaceAllAndNames) {
  EXPECT_EQ(kivo::GetParentDir("/models/denoise/model.bin"), "/models/denoise/");
  EXPECT_EQ(kivo::GetParentDir("/model.bin"), "/");
  testing::internal::CaptureStderr();
  // Without a slash the whole name is kept, a slash is appended and an error is logged.
  EXPECT_EQ(kivo::GetParentDir("model.bin"), "model.bin/");
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find(": invalid path model.bin\n"), std::string::npos) << logged;

  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  // In "aab" the first replacement leaves "ab", which matches again and becomes "b". In "a-a" the
  // replacement contains the searched text, so each original "a" is replaced just once.
  const Case cases[] = {
      {"layer \"conv\" \"relu\"", "\"", "", "layer conv relu"},
      {"aab", "ab", "b", "b"},  // a replacement that forms a new occurrence is replaced too
      {"xaaay", "aa", "b", "xbay"},
      {"abc", "", "x", "abc"},  // nothing to find
      {"a-a", "a", "aa", "aa-aa"},  // would never end repeated: one pass
      {"none", "q", "r", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(kivo::ReplaceAll(c.text, c.from, c.to), c.expected) << c.text;

  EXPECT_EQ(kivo::AudioFormatName(0), "wav");
  EXPECT_EQ(kivo::AudioFormatName(1), "mp3");
  EXPECT_EQ(kivo::AudioFormatName(2), "aac");
  EXPECT_EQ(kivo::AudioFormatName(3), "");
  EXPECT_EQ(kivo::AudioFormatName(-1), "");
}

TEST(TextHelpersTest, SizedRecordsSkipTheLeadingOneAndStayInside) {
  // A leading record (an 8-byte field whose low 32 bits count its bytes),
  // then the records read one after another.
  const std::string text = std::string("\x03\0\0\0", 4) + std::string(4, '\0') + "hdr" + Record("first") +
         Record("") + Record("third");
  // Reading at position 0 first passes over the leading record, 8 + 3 = 11 bytes, so "first" has
  // its field at 11.
  uint64_t position = 0;
  EXPECT_EQ(kivo::ReadSizedRecord(text, &position), "first");
  EXPECT_EQ(kivo::ReadSizedRecord(text, &position), "");
  EXPECT_EQ(kivo::ReadSizedRecord(text, &position), "third");
  EXPECT_EQ(position, text.size());
  // A length past the end, a field cut short, a position outside.
  const std::string cut = std::string("\x00\0\0\0", 4) + std::string(4, '\0') + Record("abc").substr(0, 10);
  // In order: a field that says 3 with 2 bytes left, a field of 3 bytes instead of 8, and a
  // leading field of a single byte.
  for (const std::string& bad : {cut, std::string("\x00\0\0\0", 4) + std::string(4, '\0') + "abc",
                                 std::string("\x01", 1)}) {
    uint64_t at = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kivo::ReadSizedRecord(bad, &at), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("runs past the end"), std::string::npos);
    // A failed read moves the position to the end, so a caller looping until the end stops.
    EXPECT_EQ(at, bad.size());
  }
  uint64_t outside = 1000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(kivo::ReadSizedRecord(text, &outside), "");
  testing::internal::GetCapturedStderr();
}

}  // namespace
