// The text forms of MIDI events for logs and diagnostics:
// "MidiEvent {0.5, NoteOn, 0, 60, 100}".
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "music_dsp/core/midi_event.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

// "NoteOff", "NoteOn", "ControlChange", "ProgramChange", "ChannelAftertouch",
// "PitchBendChange", "MetaEvent", else "UnknownMidiEventType(<decimal>)".
std::string midiEventTypeToString(std::uint8_t type);

// The time in the stream's default float format, the bytes as decimals.
std::ostream& operator<<(std::ostream& stream, const MidiEvent& event);

std::string midiEventToString(const MidiEvent& event);
// Every event's text followed by "\n".
std::string midiEventListToString(const std::vector<MidiEvent>& events);

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
