// One timed MIDI message: inside a block its time counts samples from the
// block start, inside clips and MIDI file data it counts beats.
#pragma once

#include <cstdint>
#include <tuple>

namespace Quillmar {
namespace MusicDSP {
namespace Core {

struct MidiEvent {
  double time = 0.0;
  // Status kind without channel: 0x80 note off, 0x90 note on, 0xB0 control
  // change, 0xC0 program change, 0xD0 channel aftertouch, 0xE0 pitch bend,
  // 0xFF meta.
  std::uint8_t type = 0;
  std::uint8_t channel = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
};

static_assert(sizeof(MidiEvent) == 16, "MidiEvent is copied as a 16-byte record");

// At equal times the sustain pedal (controller 64) comes first, then "all
// sound off" (120), then "all notes off" (123), then every other event, so a
// pedal release or panic at the same time as a note acts before the note.
inline int midiEventOrderRank(const MidiEvent& event) {
  if (event.type == 0xB0) {
    if (event.data1 == 64) return 0;
    if (event.data1 == 120) return 1;
    if (event.data1 == 123) return 2;
  }
  return 3;
}

inline bool operator<(const MidiEvent& a, const MidiEvent& b) {
  return std::make_tuple(a.time, midiEventOrderRank(a), a.type, a.channel, a.data1, a.data2) <
         std::make_tuple(b.time, midiEventOrderRank(b), b.type, b.channel, b.data1, b.data2);
}

inline bool operator==(const MidiEvent& a, const MidiEvent& b) {
  return a.time == b.time && a.type == b.type && a.channel == b.channel && a.data1 == b.data1 &&
         a.data2 == b.data2;
}

inline bool operator!=(const MidiEvent& a, const MidiEvent& b) { return !(a == b); }

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
