/*
 * Checks a reader over an in-memory byte buffer in which bulk reads, single-byte reads, seeks and
 * MIDI variable-length numbers share one position. Steps within a test are ordered, since each
 * read starts where the one before it stopped.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_memory_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ostrel::MidiMemoryReader;

TEST(MidiMemoryReaderTest, ReadsNoMoreThanRemains) {
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
  MidiMemoryReader reader(data);
  std::uint8_t out[4] = {};
  EXPECT_EQ(reader.Read(kivocore::span<std::uint8_t>(out, 4)), 4);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(reader.Read(kivocore::span<std::uint8_t>(out, 4)), 1);
  EXPECT_EQ(out[0], 5);
  // With nothing left the result is -1, not 0, and the position stays at 5.
  EXPECT_EQ(reader.Read(kivocore::span<std::uint8_t>(out, 4)), -1);
  EXPECT_EQ(reader.ReadByte(), -1);
  EXPECT_EQ(reader.Tell(), 5u);
}

TEST(MidiMemoryReaderTest, SeekStaysInsideTheData) {
  const std::vector<std::uint8_t> data = {10, 20, 30};
  MidiMemoryReader reader(data);
  // The second argument picks the origin: 0 the start, 1 the current position, 2 the end. Reading
  // 30 leaves the position at 3, so -2 from there leads to 1 and reads 20.
  reader.Seek(2, 0);
  EXPECT_EQ(reader.ReadByte(), 30);
  reader.Seek(-2, 1);
  EXPECT_EQ(reader.ReadByte(), 20);
  reader.Seek(-1, 2);
  EXPECT_EQ(reader.ReadByte(), 30);
  // Targets outside the data are clamped, to 0 below and to the size, 3, above.
  reader.Seek(-100, 1);
  EXPECT_EQ(reader.position(), 0u);
  reader.Seek(100, 0);
  EXPECT_EQ(reader.position(), 3u);
  reader.Seek(5, 2);
  EXPECT_EQ(reader.position(), 3u);
}

TEST(MidiMemoryReaderTest, VariableLengthQuantities) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool ok;
    std::uint32_t value;
    std::uint64_t consumed;
  };
  // Each byte adds seven payload bits, high groups first: C0 00 gives 0x40 << 7 = 0x2000.
  const Case cases[] = {
      {{0x00}, true, 0, 1},
      {{0x40}, true, 0x40, 1},
      {{0x81, 0x00}, true, 0x80, 2},
      {{0xC0, 0x00}, true, 0x2000, 2},
      {{0xFF, 0xFF, 0xFF, 0x7F}, true, 0x0FFFFFFF, 4},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFF, 5},  // oldest bits shifted out
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, false, 0, 5},    // never ends within 5 bytes
      {{0x81, 0x81}, false, 0, 2},                            // runs off the end
      {{}, false, 0, 0},
  };
  for (const Case& c : cases) {
    MidiMemoryReader reader(c.bytes);
    std::uint32_t value = 99;
    EXPECT_EQ(reader.ReadVarLen(&value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
    // A failed read still consumes the bytes it looked at.
    EXPECT_EQ(reader.position(), c.consumed);
  }
}

}  // namespace
