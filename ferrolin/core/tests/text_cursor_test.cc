/*
 * Checks how the cursor splits text into words, integers and lines, where it cuts long pieces, and
 * how it treats the end of the text. Successive reads on one cursor matter here, because each
 * starts where the last one stopped.
 */
#include "ferrolin/core/text_cursor.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrolin {
namespace {

TEST(TextCursorReading, WordsIntsAndLines) {
  TextCursor words("a\\b c\td\r\n  e");
  EXPECT_EQ(words.ReadWord(), "a");
  EXPECT_EQ(words.ReadWord(), "b");
  EXPECT_EQ(words.ReadWord(), "c\td");
  EXPECT_EQ(words.ReadWord(), "e");
  EXPECT_EQ(words.ReadWord(), "");

  TextCursor ints("in=1 layers=-3 x-y 7");
  EXPECT_EQ(ints.ReadInt(), 1);
  EXPECT_EQ(ints.ReadInt(), -3);
  EXPECT_EQ(ints.ReadInt(), 0);  // "-" before a letter
  EXPECT_EQ(ints.ReadInt(), 7);
  EXPECT_EQ(ints.ReadInt(), 0);

  TextCursor lines("one\ntwo");
  EXPECT_EQ(lines.ReadLine(), "one\n");
  EXPECT_EQ(lines.ReadLine(), "two");
  EXPECT_EQ(lines.ReadLine(), "");
}

TEST(TextCursorReading, LongLineComesInPieces) {
  const std::string text = std::string(4096, 'x') + "\n";
  TextCursor cursor(text);
  // The cap is reached one character before the line feed, so the remaining "x" and its line feed
  // form the second piece.
  EXPECT_EQ(cursor.ReadLine().size(), 4095u);
  EXPECT_EQ(cursor.ReadLine(), "x\n");
}

TEST(TextCursorReading, HasMoreSkipsLiteralLineBreaksAndStopsAtNul) {
  TextCursor cursor(" \\n\\n \r\n");
  EXPECT_FALSE(cursor.HasMore());
  TextCursor more(" \\n x");
  EXPECT_TRUE(more.HasMore());
  // The length given is 4 and covers the "b", so only the NUL can end this text early.
  const char text[] = {'a', ' ', '\0', 'b'};
  TextCursor nul(text, sizeof(text));
  EXPECT_EQ(nul.ReadWord(), "a");
  EXPECT_FALSE(nul.HasMore());
  EXPECT_EQ(TextCursor("2147483648").ReadInt(), INT32_MIN);  // wraps
}

}  // namespace
}  // namespace ferrolin
