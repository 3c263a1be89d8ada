#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_format_conversion.h"

#include <queue>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_event_setters.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_stream.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_tempo_map.h"

namespace ostrel {
namespace {

constexpr int kChannelTracks = 16;

// Appends a deep copy of the event with the given delta; false when out of
// memory.
bool AppendCopy(MIDI_TRACK* track, const MIDI_EVENT& source, std::uint32_t delta) {
  MIDI_EVENT* event = AddMidiEvent(track);
  if (event == nullptr || !CopyMidiEvent(event, &source)) return false;
  event->delta_time = delta;
  return true;
}

// One conductor track plus one track per channel, from track 0 of the source.
MIDI_STREAM* SplitToFormat1(const MIDI_STREAM* source) {
  MIDI_STREAM* result = CreateMidiStream();
  if (result == nullptr) return nullptr;
  result->time_base = source->time_base;
  for (int i = 0; i < kChannelTracks + 1; ++i) {
    if (AddMidiTrack(result) == nullptr) {
      FreeMidiStream(result);
      return nullptr;
    }
  }
  if (source->track_count > 0) {
    const MIDI_TRACK& track = source->tracks[0];
    std::int64_t last_placed[kChannelTracks + 1] = {};
    std::int64_t tick = 0;
    for (int i = 0; i < track.event_count; ++i) {
      const MIDI_EVENT& event = track.events[i];
      tick += event.delta_time;
      const int target = event.status >= 0xF0 ? 0 : (event.status & 0x0F) + 1;
      if (!AppendCopy(&result->tracks[target], event,
                      static_cast<std::uint32_t>(tick - last_placed[target]))) {
        FreeMidiStream(result);
        return nullptr;
      }
      last_placed[target] = tick;
    }
  }
  RemoveEmptyMidiTracks(result);
  return result;
}

// All tracks merged into one, end-of-track events dropped. At one tick the
// events interleave one per track in track order: the first event at that
// tick of each track, then the second ones, and so on; a track keeps its own
// order. That is the order of (tick, rank within the tick in its track,
// track), which a heap of one cursor per track yields without walking every
// track for every event.
MIDI_STREAM* MergeToFormat0(const MIDI_STREAM* source) {
  MIDI_STREAM* result = CreateMidiStream();
  if (result == nullptr) return nullptr;
  result->time_base = source->time_base;
  MIDI_TRACK* merged = AddMidiTrack(result);
  if (merged == nullptr) {
    FreeMidiStream(result);
    return nullptr;
  }
  struct Cursor {
    std::int64_t tick;  // absolute tick of the track's next event
    std::int64_t rank;  // events of the track at that tick before it
    int track;
    int next;
  };
  // std::priority_queue keeps the largest first: "later" compares greater.
  auto later = [](const Cursor& a, const Cursor& b) {
    if (a.tick != b.tick) return a.tick > b.tick;
    if (a.rank != b.rank) return a.rank > b.rank;
    return a.track > b.track;
  };
  std::priority_queue<Cursor, std::vector<Cursor>, decltype(later)> heap(later);
  for (int t = 0; t < source->track_count; ++t) {
    if (source->tracks[t].event_count > 0) {
      heap.push({source->tracks[t].events[0].delta_time, 0, t, 0});
    }
  }
  std::int64_t last_appended = 0;
  while (!heap.empty()) {
    Cursor cursor = heap.top();
    heap.pop();
    const MIDI_TRACK& track = source->tracks[cursor.track];
    const MIDI_EVENT& event = track.events[cursor.next];
    if (!IsMidiEndOfTrackEvent(&event)) {
      if (!AppendCopy(merged, event, static_cast<std::uint32_t>(cursor.tick - last_appended))) {
        FreeMidiStream(result);
        return nullptr;
      }
      last_appended = cursor.tick;
    }
    if (++cursor.next < track.event_count) {
      const std::uint32_t delta = track.events[cursor.next].delta_time;
      cursor.rank = delta == 0 ? cursor.rank + 1 : 0;
      cursor.tick += delta;
      heap.push(cursor);
    }
  }
  return result;
}

}  // namespace

MIDI_STREAM* ConvertMidiFormat(const MIDI_STREAM* stream, std::int8_t format) {
  if ((format != 0 && format != 1) || format == stream->format) return nullptr;
  return format == 1 ? SplitToFormat1(stream) : MergeToFormat0(stream);
}

void SetMidiTimeBase(MIDI_STREAM* stream, std::uint16_t time_base, bool rescale) {
  // A stream whose base is 0 has no tick length to rescale from.
  if (rescale && stream->time_base != 0) {
    for (int t = 0; t < stream->track_count; ++t) {
      MIDI_TRACK& track = stream->tracks[t];
      for (int i = 0; i < track.event_count; ++i) {
        // A 64-bit product keeps long deltas from wrapping before the division.
        const std::uint64_t scaled =
            static_cast<std::uint64_t>(track.events[i].delta_time) * time_base / stream->time_base;
        track.events[i].delta_time = static_cast<std::uint32_t>(scaled);
      }
    }
    ClearMidiTempoMap(stream);
  }
  stream->time_base = time_base;
}

void EnsureMidiEndOfTrack(MIDI_STREAM* stream) {
  for (int t = 0; t < stream->track_count; ++t) {
    MIDI_TRACK* track = &stream->tracks[t];
    for (int i = track->event_count - 1; i >= 0; --i) {
      if (IsMidiEndOfTrackEvent(&track->events[i])) RemoveMidiEvent(track, i);
    }
    MIDI_EVENT* end = AddMidiEvent(track);
    if (end != nullptr) {
      end->status = 0xFF;
      end->data1 = 0x2F;
    }
  }
}

}  // namespace ostrel
