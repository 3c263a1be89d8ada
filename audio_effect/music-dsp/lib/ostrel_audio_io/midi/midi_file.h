// The standard MIDI file library in one include: records, stream editing,
// reader, writer, format conversion, tempo and time-signature maps, event
// setters and track editing.
#pragma once

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_event_setters.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_file_reader.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_file_writer.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_format_conversion.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_stream.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_tempo_map.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_track_editing.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_types.h"
