/*
 * Formats MIDI events as text, with one stream operator that both event-to-string functions build
 * on.
 */
#include "music_dsp/instruments/midi_event_helpers.h"

#include <sstream>

namespace Quillmar {
namespace MusicDSP {
namespace Core {

// The whole byte is compared, so a status byte with channel bits set does not match: 0x91 gives
// UnknownMidiEventType(145).
std::string midiEventTypeToString(std::uint8_t type) {
  switch (type) {
    case 0x80: return "NoteOff";
    case 0x90: return "NoteOn";
    case 0xB0: return "ControlChange";
    case 0xC0: return "ProgramChange";
    case 0xD0: return "ChannelAftertouch";
    case 0xE0: return "PitchBendChange";
    case 0xFF: return "MetaEvent";
    default: return "UnknownMidiEventType(" + std::to_string(static_cast<int>(type)) + ")";
  }
}

std::ostream& operator<<(std::ostream& stream, const MidiEvent& event) {
  // The casts make byte-sized values print as numbers, not as characters.
  return stream << "MidiEvent {" << event.time << ", " << midiEventTypeToString(event.type)
                << ", " << static_cast<int>(event.channel) << ", "
                << static_cast<int>(event.data1) << ", " << static_cast<int>(event.data2) << "}";
}

std::string midiEventToString(const MidiEvent& event) {
  std::ostringstream stream;
  stream << event;
  return stream.str();
}

std::string midiEventListToString(const std::vector<MidiEvent>& events) {
  std::ostringstream stream;
  // A newline follows the last event too, and an empty list gives an empty string.
  for (const auto& event : events) stream << event << "\n";
  return stream.str();
}

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
