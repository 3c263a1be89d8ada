// Converts MIDI streams between format 0 (one track) and format 1 (a conductor
// track and one track per channel), changes a stream's time base and makes
// every track end with one end-of-track event.
#pragma once

#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_types.h"

namespace ostrel {

// A new stream in the target format (0 or 1), owned by the caller; null when
// the target is neither or is the stream's format already. The source is left
// as it is.
MIDI_STREAM* ConvertMidiFormat(const MIDI_STREAM* stream, std::int8_t format);
// With rescale, every delta becomes delta * base / old base (each rounded
// down) and the cached maps are cleared; without, only the base changes.
void SetMidiTimeBase(MIDI_STREAM* stream, std::uint16_t time_base, bool rescale);
// Removes every end-of-track event and appends one with delta 0 to each track.
void EnsureMidiEndOfTrack(MIDI_STREAM* stream);

}  // namespace ostrel
