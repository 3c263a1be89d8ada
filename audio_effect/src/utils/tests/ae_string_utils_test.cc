/*
 * Pins down the edge cases of the string helpers, mostly by comparing literal inputs with literal
 * results: empty text, missing delimiters, and separators at the ends.
 */
#include "audio_effect/src/utils/ae_string_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

TEST(AeStringUtilsTest, SplitString) {
  // A leading or doubled delimiter yields an empty piece, a trailing one does not. Empty text
  // gives no pieces, and an empty delimiter leaves the text whole.
  const struct {
    const char* text;
    const char* delimiter;
    Pieces pieces;
  } cases[] = {
      {"a,,b,", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"", ",", {}},
      {"one", ",", {"one"}},
      {"a::b::::c", "::", {"a", "b", "", "c"}},
      {"line 1\nline 2\n", "\n", {"line 1", "line 2"}},
      {"no delimiter", "", {"no delimiter"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ostrel::splitString(c.text, c.delimiter), c.pieces) << '"' << c.text << '"';
  }
  // The form with an output argument appends to what the vector holds.
  Pieces kept = {"earlier"};
  ostrel::splitString("x y", " ", kept);
  EXPECT_EQ(kept, Pieces({"earlier", "x", "y"}));
}

TEST(AeStringUtilsTest, RemoveExtension) {
  EXPECT_EQ(ostrel::removeExtension("song.take2.wav"), "song.take2");
  // The cut is at the last dot of the whole string, even if that dot belongs to a folder name.
  EXPECT_EQ(ostrel::removeExtension("folder.v1/readme"), "folder");
  EXPECT_EQ(ostrel::removeExtension("plain"), "plain");
}

TEST(AeStringUtilsTest, JoinPath) {
  EXPECT_EQ(ostrel::joinPath("/data/", "a.wav"), "/data/a.wav");
  EXPECT_EQ(ostrel::joinPath("/data", "a.wav"), "/data/a.wav");
  EXPECT_EQ(ostrel::joinPath("", "a.wav"), "/a.wav");
}

TEST(AeStringUtilsTest, ReplaceAllDoesNotOverlapOccurrences) {
  EXPECT_EQ(ostrel::replaceAll("abab", "ab", "cd"), "cdcd");
  // The search goes on behind each replaced match: the first two letters become "bb" and the
  // single "a" left over stays.
  EXPECT_EQ(ostrel::replaceAll("aaa", "aa", "bb"), "bba");
  EXPECT_EQ(ostrel::replaceAll("path\\to\\file", "\\", "/"), "path/to/file");
  EXPECT_EQ(ostrel::replaceAll("nothing here", "xy", "zz"), "nothing here");
}

}  // namespace
