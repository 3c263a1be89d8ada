/*
 * Keeps a MIDI stream as nested C heap arrays: the stream owns its tracks, a track its events, an
 * event its payload. Arrays grow and shrink one element at a time through ResizeArray. Events
 * store only delta times, so absolute ticks are summed from the start of the track, and inserting
 * or removing has to adjust the following delta. Edits here leave the cached tempo map alone; it
 * stays stale until ClearMidiTempoMap is called.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_stream.h"

#include <cstdlib>
#include <cstring>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_tempo_map.h"

namespace ostrel {
namespace {

constexpr int kMaxTracks = 0xFFFF;
constexpr int kMaxEvents = 0x7FFFFFFF;

// Resizes an owned array; a size of 0 frees it. Returns false (and leaves the
// array as it was) when the allocation fails.
template <typename T>
bool ResizeArray(T** array, int count) {
  // What realloc does with size 0 depends on the library, so the empty case is handled apart.
  if (count == 0) {
    std::free(*array);
    *array = nullptr;
    return true;
  }
  void* grown = std::realloc(*array, sizeof(T) * static_cast<std::size_t>(count));
  if (grown == nullptr) return false;
  *array = static_cast<T*>(grown);
  return true;
}

}  // namespace

MIDI_STREAM* CreateMidiStream() {
  // Zeroed memory gives null arrays and zero counts, so FreeMidiStream can take the stream at any
  // stage of being filled.
  auto* stream = static_cast<MIDI_STREAM*>(std::calloc(1, sizeof(MIDI_STREAM)));
  if (stream == nullptr) return nullptr;
  stream->format = 0;
  stream->time_base = 120;
  return stream;
}

void FreeMidiStream(MIDI_STREAM* stream) {
  if (stream == nullptr) return;
  // Events and payloads go first: the track array holds the pointers to them.
  for (int i = stream->track_count - 1; i >= 0; --i) ClearMidiTrack(&stream->tracks[i]);
  ClearMidiTempoMap(stream);
  std::free(stream->tracks);
  std::free(stream);
}

std::uint16_t GetMidiTimeBase(const MIDI_STREAM* stream) { return stream->time_base; }

std::uint16_t GetMidiTrackCount(const MIDI_STREAM* stream) { return stream->track_count; }

MIDI_TRACK* GetMidiTrack(MIDI_STREAM* stream, int index) { return &stream->tracks[index]; }

const MIDI_TRACK* GetMidiTrack(const MIDI_STREAM* stream, int index) {
  return &stream->tracks[index];
}

MIDI_TRACK* AddMidiTrack(MIDI_STREAM* stream) {
  if (stream->track_count >= kMaxTracks) return nullptr;
  if (!ResizeArray(&stream->tracks, stream->track_count + 1)) return nullptr;
  MIDI_TRACK* track = &stream->tracks[stream->track_count++];
  track->event_count = 0;
  track->events = nullptr;
  // The format is only raised here; RemoveMidiTrack does not set it back.
  if (stream->track_count > 1) stream->format = 1;
  return track;
}

void RemoveMidiTrack(MIDI_STREAM* stream, int index) {
  // The slot's events must be freed before the memmove overwrites the pointer to them.
  ClearMidiTrack(&stream->tracks[index]);
  const int after = stream->track_count - index - 1;
  if (after > 0) {
    std::memmove(&stream->tracks[index], &stream->tracks[index + 1],
                 sizeof(MIDI_TRACK) * static_cast<std::size_t>(after));
  }
  --stream->track_count;
  // Shrinking cannot fail in a way that matters: the larger block stays valid.
  ResizeArray(&stream->tracks, stream->track_count);
}

void RemoveEmptyMidiTracks(MIDI_STREAM* stream) {
  // Going backward, a removal shifts only tracks already looked at.
  for (int i = stream->track_count - 1; i >= 0; --i) {
    if (stream->tracks[i].event_count == 0) RemoveMidiTrack(stream, i);
  }
}

void ClearMidiTrack(MIDI_TRACK* track) {
  for (int i = 0; i < track->event_count; ++i) std::free(track->events[i].data);
  std::free(track->events);
  track->events = nullptr;
  track->event_count = 0;
}

std::int32_t GetMidiEventCount(const MIDI_TRACK* track) { return track->event_count; }

MIDI_EVENT* GetMidiEvent(MIDI_TRACK* track, int index) { return &track->events[index]; }

const MIDI_EVENT* GetMidiEvent(const MIDI_TRACK* track, int index) {
  return &track->events[index];
}

MIDI_EVENT* AddMidiEvent(MIDI_TRACK* track) {
  if (track->event_count >= kMaxEvents) return nullptr;
  if (!ResizeArray(&track->events, track->event_count + 1)) return nullptr;
  MIDI_EVENT* event = &track->events[track->event_count++];
  // realloc leaves the new slot uninitialised; a null payload pointer lets a later free do
  // nothing.
  std::memset(event, 0, sizeof(MIDI_EVENT));
  return event;
}

void RemoveMidiEvent(MIDI_TRACK* track, int index) {
  MIDI_EVENT* events = track->events;
  std::free(events[index].data);
  const int after = track->event_count - index - 1;
  if (after > 0) {
    // Deltas 10, 20, 30 without the middle event become 10, 50, so the last stays at tick 60.
    // Removing the last event has no follower to adjust and shortens the track.
    events[index + 1].delta_time += events[index].delta_time;
    std::memmove(&events[index], &events[index + 1],
                 sizeof(MIDI_EVENT) * static_cast<std::size_t>(after));
  }
  --track->event_count;
  ResizeArray(&track->events, track->event_count);
}

MIDI_EVENT* InsertMidiEvent(MIDI_TRACK* track, std::int64_t tick) {
  if (tick < 0) tick = 0;
  std::int64_t before = 0;  // absolute tick of the event before the insertion point
  int index = 0;
  for (; index < track->event_count; ++index) {
    const std::int64_t at = before + track->events[index].delta_time;
    // Stopping at an equal tick puts the new event ahead of those already there.
    if (at >= tick) break;
    before = at;
  }
  if (index == track->event_count) {
    MIDI_EVENT* event = AddMidiEvent(track);
    if (event != nullptr) event->delta_time = static_cast<std::uint32_t>(tick - before);
    return event;
  }
  if (track->event_count >= kMaxEvents) return nullptr;
  if (!ResizeArray(&track->events, track->event_count + 1)) return nullptr;
  MIDI_EVENT* events = track->events;
  std::memmove(&events[index + 1], &events[index],
               sizeof(MIDI_EVENT) * static_cast<std::size_t>(track->event_count - index));
  ++track->event_count;
  // The follower's tick is worked out from its old delta before that is replaced. With events at
  // ticks 0 and 100, an insert at 40 gets delta 40 and the follower's delta drops from 100 to 60.
  const std::int64_t next_at = before + events[index + 1].delta_time;
  events[index + 1].delta_time = static_cast<std::uint32_t>(next_at - tick);
  // This slot still holds a bitwise copy of the event moved up; clearing it leaves the payload
  // with one owner.
  std::memset(&events[index], 0, sizeof(MIDI_EVENT));
  events[index].delta_time = static_cast<std::uint32_t>(tick - before);
  return &events[index];
}

std::int64_t GetMidiTrackLength(const MIDI_TRACK* track) {
  std::int64_t length = 0;
  for (int i = 0; i < track->event_count; ++i) length += track->events[i].delta_time;
  return length;
}

std::int64_t GetMidiLength(const MIDI_STREAM* stream) {
  std::int64_t longest = 0;
  for (int i = 0; i < stream->track_count; ++i) {
    const std::int64_t length = GetMidiTrackLength(&stream->tracks[i]);
    if (length > longest) longest = length;
  }
  return longest;
}

std::int64_t GetMidiEventTime(const MIDI_TRACK* track, int index) {
  std::int64_t time = 0;
  for (int i = 0; i <= index; ++i) time += track->events[i].delta_time;
  return time;
}

void FreeMidiEventData(MIDI_EVENT* event) {
  std::free(event->data);
  event->data = nullptr;
}

bool CopyMidiEvent(MIDI_EVENT* destination, const MIDI_EVENT* source) {
  *destination = *source;
  // The struct copy also took the source's payload pointer, which would give the payload two
  // owners. A payload the destination held before is not freed here.
  destination->data = nullptr;
  if (source->data == nullptr || source->length == 0) return true;
  destination->data = static_cast<std::uint8_t*>(std::malloc(source->length));
  if (destination->data == nullptr) {
    destination->length = 0;
    return false;
  }
  std::memcpy(destination->data, source->data, source->length);
  return true;
}

}  // namespace ostrel
