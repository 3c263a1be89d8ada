// One timed MIDI message: inside a block its time counts samples from the
// block start, inside clips and MIDI file data it counts beats.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

// A channel message as a standard MIDI file stores it: absolute tick, status
// byte, data bytes, and length (2 for program change and channel pressure,
// 3 otherwise).
struct MidiChannelMessage {
  std::uint32_t tick = 0;
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint32_t length = 3;
};

// Status = type nibble and channel; the tick is toTick(time).
MidiChannelMessage encodeMidiEventBytes(const MidiEvent& event,
                                        const std::function<std::uint32_t(double)>& toTick);
// Time = toTime(tick); a note on of velocity 0 becomes a note off.
MidiEvent decodeMidiEventBytes(const MidiChannelMessage& message,
                               const std::function<double(std::uint32_t)>& toTime);

}  // namespace Core

// A musical key: tonic pitch class (0 = C .. 11 = B) and mode.
struct MusicalKey {
  std::int32_t tonic = 0;
  bool isMajor = true;
  bool operator==(const MusicalKey& other) const {
    return tonic == other.tonic && isMajor == other.isMajor;
  }
};

// FF 59 02 sf mi: sharps (positive) or flats of the key's major, or relative
// major, and 1 for minor.
std::array<std::uint8_t, 5> keyToKeySignatureBytes(const MusicalKey& key);
MusicalKey keyFromKeySignature(std::int8_t sharpsOrFlats, bool minor);

}  // namespace MusicDSP
}  // namespace Quillmar
