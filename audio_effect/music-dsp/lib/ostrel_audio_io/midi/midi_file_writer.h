// Writes a MIDI stream to a standard MIDI file, in its own format or converted
// to format 0 or 1. Channel messages use running status within a run of
// channel messages; every track ends with an end-of-track event.
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_types.h"

namespace ostrel {

// format -1 keeps the stream's format. True when the whole file was written;
// false (and no file made) for an impossible conversion or an event that
// cannot be written (a status below 0x80, a payload length without payload).
// The stream is left as it is.
bool WriteMidiFile(const MIDI_STREAM* stream, const char* path, std::int8_t format);
// Writes the value as a variable-length quantity (1 to 5 bytes).
void WriteMidiVarLen(std::FILE* file, std::uint32_t value);

}  // namespace ostrel
