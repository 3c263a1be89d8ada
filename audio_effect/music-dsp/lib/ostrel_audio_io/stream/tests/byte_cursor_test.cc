/*
 * Walks one ByteCursor through eight bytes in order, so each expectation depends on the position
 * the calls before it left.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/byte_cursor.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

TEST(ByteCursorTest, ReadsLittleEndianAndRefusesToPassTheEnd) {
  const std::vector<uint8_t> bytes = {0x50, 0x4b, 0x03, 0x04, 0x34, 0x12, 'a', 'b'};
  ByteCursor cursor(bytes);
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  std::string text;
  ASSERT_TRUE(cursor.readUInt32(u32));
  // The lowest byte comes first: 50 4b 03 04 reads as 0x04034b50.
  EXPECT_EQ(u32, 0x04034b50u);
  ASSERT_TRUE(cursor.readUInt16(u16));
  EXPECT_EQ(u16, 0x1234);
  // Six of eight bytes are used, so neither three nor four more fit.
  EXPECT_FALSE(cursor.readString(3, text));
  EXPECT_FALSE(cursor.readUInt32(u32));
  EXPECT_EQ(cursor.position(), 6u);  // refused reads do not move
  ASSERT_TRUE(cursor.readString(2, text));
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(cursor.remaining(), 0u);
  uint8_t u8 = 0;
  EXPECT_FALSE(cursor.readUInt8(u8));
  EXPECT_FALSE(cursor.skip(1));
  EXPECT_FALSE(cursor.seekTo(9));
  EXPECT_TRUE(cursor.seekTo(8));
  // From position 8 a wrapped sum would give 7, which looks in range.
  EXPECT_FALSE(cursor.skip(UINT64_MAX));
}

}  // namespace
}  // namespace ostrel
