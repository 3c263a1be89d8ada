/*
 * Loads a MIDI file into an ostrel stream, walks one track while adding up delta times to an
 * absolute tick, and converts the ticks to milliseconds through the tempo map. One function
 * reports raw events with the time between them, the other pairs note-ons with note-offs into
 * notes with start and duration. An unreadable file, an unsuitable track index or an exception
 * gives an empty list.
 */
#include "kivocore/ostrel_midi.h"

#include <memory>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_file_reader.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_stream.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_tempo_map.h"

namespace ostrelengine {
namespace {

using StreamPtr = std::unique_ptr<ostrel::MIDI_STREAM, void (*)(ostrel::MIDI_STREAM*)>;

// The deleter releases the stream on each way out, exceptions included. unique_ptr does not call
// it for a null pointer, so callers just test the result.
StreamPtr ReadStream(const std::string& path) {
  return StreamPtr(ostrel::read_midi_file(path.c_str()), ostrel::FreeMidiStream);
}

}  // namespace

// Accepts a stream of exactly one track, so 0 is the one usable index. Meta and system events are
// reported too.
std::vector<ostrel_midi_event> readMidiEventsFromFile(const std::string& path,
                                                      std::uint64_t track_index) {
  std::vector<ostrel_midi_event> events;
  try {
    StreamPtr stream = ReadStream(path);
    if (!stream || stream->track_count != 1 || track_index >= stream->track_count) return events;
    const ostrel::MIDI_TRACK& track = stream->tracks[track_index];
    events.reserve(static_cast<std::size_t>(track.event_count));
    // Each time is the distance from the previous event, measured on the tempo
    // map: with one tempo that is the delta in milliseconds, and with tempo
    // changes it stays the true time between the two events.
    std::int64_t tick = 0;
    double previous_ms = 0.0;
    for (int i = 0; i < track.event_count; ++i) {
      const ostrel::MIDI_EVENT& event = track.events[i];
      tick += event.delta_time;
      const double at_ms = ostrel::MidiTicksToSeconds(stream.get(), tick) * 1000.0;
      // Status 0x93 splits into type 9 and channel 3; a meta event, 0xFF, gives 15 and 15.
      events.push_back({at_ms - previous_ms, event.status >> 4, event.status & 0x0F, event.data1,
                        event.data2});
      previous_ms = at_ms;
    }
  } catch (...) {
    events.clear();
  }
  return events;
}

// Notes are matched by number alone, whatever their channel. A note that is never ended keeps
// duration 0.
std::vector<ostrel_midi_note> readMidiNotesFromFile(const std::string& path,
                                                    std::uint64_t track_index, bool monophonic) {
  std::vector<ostrel_midi_note> notes;
  try {
    StreamPtr stream = ReadStream(path);
    if (!stream || stream->track_count == 0 || track_index >= stream->track_count ||
        (stream->format == 0 && track_index > 0)) {
      return notes;
    }
    const ostrel::MIDI_TRACK& track = stream->tracks[track_index];
    int sounding[128];  // index in notes of the note sounding on each number, or -1
    for (int& index : sounding) index = -1;
    int last = -1;  // note number of the last note started, or -1
    std::int64_t tick = 0;
    for (int i = 0; i < track.event_count; ++i) {
      const ostrel::MIDI_EVENT& event = track.events[i];
      tick += event.delta_time;
      const int type = event.status & 0xF0;
      const bool note_on = type == 0x90 && event.data2 > 0;
      const bool note_off = type == 0x80 || (type == 0x90 && event.data2 == 0);
      if (!note_on && !note_off) continue;
      const double time = ostrel::MidiTicksToSeconds(stream.get(), tick) * 1000.0;
      const int number = event.data1 & 0x7F;
      if (note_on) {
        // In monophonic mode a new note ends the one before it at its own start, even when both
        // have the same number.
        if (monophonic && last >= 0 && sounding[last] >= 0) {
          notes[sounding[last]].duration = time - notes[sounding[last]].start;
          sounding[last] = -1;
          last = -1;
        }
        // In polyphonic mode a repeated note-on for a sounding number is ignored, and the first
        // start stays.
        if (sounding[number] < 0) {
          sounding[number] = static_cast<int>(notes.size());
          notes.push_back({time, 0.0, number, event.data2});
          last = number;
        }
      } else if (sounding[number] >= 0) {
        notes[sounding[number]].duration = time - notes[sounding[number]].start;
        sounding[number] = -1;
        last = -1;
      }
    }
  } catch (...) {
    notes.clear();
  }
  return notes;
}

}  // namespace ostrelengine
