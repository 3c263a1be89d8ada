/*
 * Converts between MidiEvent and the bytes of a MIDI channel message, and between a MusicalKey and
 * a MIDI key signature. Callers supply the mapping between event time and ticks, so no tempo is
 * assumed here.
 */
#include "music_dsp/core/midi_event.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

MidiChannelMessage encodeMidiEventBytes(const MidiEvent& event,
                                        const std::function<std::uint32_t(double)>& toTick) {
  MidiChannelMessage message;
  message.tick = toTick(event.time);
  const int typeNibble = (event.type >> 4) & 0x0F;
  // Type and channel share one byte: type 0x90 on channel 3 gives 0x93. The mask keeps a larger
  // channel out of the type bits.
  message.status = static_cast<std::uint8_t>((typeNibble << 4) | (event.channel & 0x0F));
  message.data1 = event.data1;
  message.data2 = event.data2;
  // Program change (0xC) and channel pressure (0xD) carry one data byte, the others two.
  message.length = typeNibble == 0xC || typeNibble == 0xD ? 2 : 3;
  return message;
}

MidiEvent decodeMidiEventBytes(const MidiChannelMessage& message,
                               const std::function<double(std::uint32_t)>& toTime) {
  MidiEvent event;
  event.time = toTime(message.tick);
  event.type = static_cast<std::uint8_t>(message.status & 0xF0);
  event.channel = static_cast<std::uint8_t>(message.status & 0x0F);
  event.data1 = message.data1;
  event.data2 = message.data2;
  // By MIDI convention, a note-on with velocity 0 is a note-off. MidiEventBuffer's range lookup
  // treats type 0x80 differently at the range's edges, so the type has to be settled here.
  if (event.type == 0x90 && event.data2 == 0) event.type = 0x80;
  return event;
}

}  // namespace Core

std::array<std::uint8_t, 5> keyToKeySignatureBytes(const MusicalKey& key) {
  static constexpr std::int8_t kSharpsOfMajor[12] = {0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
  // A minor key shares its signature with the major key three semitones up: A minor, 9, becomes 0,
  // C major, with no sharps or flats.
  const std::int32_t majorTonic = key.isMajor ? key.tonic : (key.tonic + 3) % 12;
  const std::int8_t sf = majorTonic >= 0 && majorTonic < 12 ? kSharpsOfMajor[majorTonic] : 0;
  return {0xFF, 0x59, 0x02, static_cast<std::uint8_t>(sf),
          static_cast<std::uint8_t>(key.isMajor ? 0 : 1)};
}

MusicalKey keyFromKeySignature(std::int8_t sharpsOrFlats, bool minor) {
  std::int32_t tonic = 0;
  switch (sharpsOrFlats) {
    case 1: tonic = 7; break;
    case 2: tonic = 2; break;
    case 3: tonic = 9; break;
    case 4: tonic = 4; break;
    case 5: case -7: tonic = 11; break;
    case 6: case -6: tonic = 6; break;
    case 7: case -5: tonic = 1; break;
    case -4: tonic = 8; break;
    case -3: tonic = 3; break;
    case -2: tonic = 10; break;
    case -1: tonic = 5; break;
    default: tonic = 0; break;
  }
  // The relative minor lies nine semitones above the major tonic: one sharp gives 7, and (7 + 9) %
  // 12 is 4, E minor.
  if (minor) return {(tonic + 9) % 12, false};
  return {tonic, true};
}

}  // namespace MusicDSP
}  // namespace Quillmar
