/*
 * Checks two conversions in both directions: MIDI events to channel-message bytes, and musical
 * keys to key-signature meta events. The tick and time conversions are passed in as callables, so
 * each test picks its own resolution. Table rows carry the expected bytes, and most key rows are
 * run both ways from the same entry.
 */
#include "music_dsp/core/midi_event.h"

#include <vector>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace {

TEST(MidiEventBytes, EncodeBuildsStatusLengthAndTick) {
  // At 480 ticks per unit of time, 1.5 becomes tick 720.
  const auto toTick = [](double t) { return static_cast<std::uint32_t>(t * 480); };
  struct Case {
    Core::MidiEvent event;
    std::uint8_t status;
    std::uint32_t length;
  };
  // The status is the event type with the channel in the low four bits, so 0x90 on channel 3 gives
  // 0x93. The length counts the status byte, which makes 0xC0 and 0xD0 messages, with their single
  // data byte, 2 long.
  const std::vector<Case> cases = {
      {{1.5, 0x90, 3, 60, 100}, 0x93, 3},
      {{0.0, 0x80, 15, 60, 0}, 0x8F, 3},
      {{2.0, 0xC0, 1, 5, 0}, 0xC1, 2},
      {{2.0, 0xD0, 0, 70, 0}, 0xD0, 2},
      {{2.0, 0xE0, 2, 0, 64}, 0xE2, 3},
  };
  for (const Case& c : cases) {
    const Core::MidiChannelMessage m = Core::encodeMidiEventBytes(c.event, toTick);
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(m.length, c.length);
    EXPECT_EQ(m.data1, c.event.data1);
    EXPECT_EQ(m.data2, c.event.data2);
    EXPECT_EQ(m.tick, toTick(c.event.time));
  }
}

TEST(MidiEventBytes, DecodeTurnsASilentNoteOnIntoANoteOff) {
  const auto toTime = [](std::uint32_t tick) { return tick / 96.0; };
  Core::MidiChannelMessage m;
  m.tick = 96;
  m.status = 0x92;
  m.data1 = 60;
  m.data2 = 0;
  EXPECT_EQ(Core::decodeMidiEventBytes(m, toTime), (Core::MidiEvent{1.0, 0x80, 2, 60, 0}));
  // A velocity of 1 is the lowest that still decodes as a note-on.
  m.data2 = 1;
  EXPECT_EQ(Core::decodeMidiEventBytes(m, toTime), (Core::MidiEvent{1.0, 0x90, 2, 60, 1}));
}

TEST(KeySignature, BothDirections) {
  struct Case {
    MusicalKey key;
    std::int8_t sf;
    bool minor;
  };
  // Sharps count up and flats count down. A minor key shares the signature of the major key three
  // semitones above, so C minor {0, false} has the -3 of E flat major.
  const std::vector<Case> cases = {
      {{0, true}, 0, false},  {{2, true}, 2, false},  {{7, true}, 1, false},
      {{5, true}, -1, false}, {{11, false}, 2, true}, {{4, false}, 1, true},
      {{0, false}, -3, true}, {{9, false}, 0, true},  {{1, true}, -5, false},
  };
  for (const Case& c : cases) {
    const auto bytes = keyToKeySignatureBytes(c.key);
    // The count is stored as a two's-complement byte: -3 is written as 0xFD.
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 5>{0xFF, 0x59, 0x02,
                                                   static_cast<std::uint8_t>(c.sf),
                                                   static_cast<std::uint8_t>(c.minor)}))
        << c.key.tonic;
    EXPECT_EQ(keyFromKeySignature(c.sf, c.minor), c.key) << int(c.sf);
  }
  // Enharmonic spellings and values outside the circle.
  EXPECT_EQ(keyFromKeySignature(-7, false), (MusicalKey{11, true}));
  // Nine sharps fall back to C major, and tonic 12, past the range 0 to 11, writes a count of 0.
  EXPECT_EQ(keyFromKeySignature(9, false), (MusicalKey{0, true}));
  EXPECT_EQ(keyToKeySignatureBytes({12, true})[3], 0);
}

}  // namespace
}  // namespace MusicDSP
}  // namespace Quillmar
