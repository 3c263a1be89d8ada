// Reads standard MIDI files (formats 0 and 1) from a file or from memory into
// a MIDI_STREAM. A malformed file is refused: the reason goes to the
// print-log and the result is null.
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_types.h"
#include "common_util/span.h"

namespace ostrel {

// The stream read from the file at path, or null. The caller frees it with
// FreeMidiStream.
MIDI_STREAM* read_midi_file(const char* path);
// The stream parsed from the bytes, or null.
MIDI_STREAM* parse_midi_buffer(kivocore::span<const std::uint8_t> data);
// Reads a variable-length quantity from an open file; false at the end of the
// file or after 5 bytes without an end.
bool ReadMidiVarLen(std::FILE* file, std::uint32_t* value);

}  // namespace ostrel
