// The plain records of the standard MIDI file library: a stream of tracks,
// each an array of timed events, with the tempo and time-signature maps the
// stream caches. All arrays are owned and grown with the C allocator.
#pragma once

#include <cstdint>

namespace ostrel {

// One timed event of a track. A channel message keeps its bytes in status,
// data1 and data2 (length 2 or 3, data null); a meta event (status 0xFF) keeps
// its type in data1 and its payload in data; other statuses 0xF0-0xFE keep
// their payload in data.
struct MIDI_EVENT {
  std::uint32_t delta_time;  // ticks since the previous event of the track
  std::uint32_t length;      // message bytes (channel message) or payload bytes
  std::uint8_t* data;        // owned payload, null for channel messages and empty payloads
  std::uint8_t status;
  std::uint8_t data1;
  std::uint8_t data2;
};

struct MIDI_TRACK {
  std::int32_t event_count;
  MIDI_EVENT* events;
};

// Where a tempo starts: absolute tick, microseconds elapsed from tick 0, and
// quarter notes per minute.
struct MIDI_TEMPO_ENTRY {
  std::int64_t tick;
  double elapsed;
  double tempo;
};

// Where a time signature starts; tick lies on a bar line and bar counts from 0.
struct MIDI_TIMESIG_ENTRY {
  std::int64_t tick;
  std::uint16_t numerator;
  std::uint16_t denominator;  // the note value: 4, 8, ...
  std::uint16_t bar;
};

struct MIDI_STREAM {
  std::uint8_t format;      // 0 single track, 1 simultaneous tracks
  std::uint16_t time_base;  // ticks per quarter note
  std::uint16_t track_count;
  MIDI_TRACK* tracks;
  std::int32_t tempo_entry_count;  // 0: the maps are not built
  MIDI_TEMPO_ENTRY* tempo_entries;
  std::int32_t timesig_entry_count;
  MIDI_TIMESIG_ENTRY* timesig_entries;
};

struct MIDI_BAR_POSITION {
  std::int32_t bar;
  std::int32_t beat;  // within the bar, from 0
  std::int32_t tick;  // within the beat
};

// The head of a track: the settings a player needs before the first note.
// Every byte field is -1 when absent.
struct MIDI_TRACK_INFO {
  char* name;  // owned, may be null
  std::int8_t channel;
  std::int8_t program;
  std::int8_t bank_msb;
  std::int8_t bank_lsb;
  std::int8_t volume;
  std::int8_t pan;
  std::int64_t header_ticks;
};

struct MIDI_SMPTE_TIME {
  std::int32_t frame_rate;  // input
  std::int32_t hours;
  std::uint8_t minutes;
  std::uint8_t seconds;
  std::uint8_t frames;
};

}  // namespace ostrel
