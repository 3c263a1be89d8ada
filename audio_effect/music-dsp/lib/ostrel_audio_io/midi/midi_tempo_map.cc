/*
 * Turns the tempo and time-signature events of a stream into two cached arrays and converts
 * between ticks, seconds and bars with them. BuildMidiTempoMap merges the tracks, WalkTrack folds
 * the events into entries, and a search picks the entry that governs a position.
 * MidiTicksToSeconds, MidiSecondsToTicks and MidiTicksToBar build the arrays when they need them,
 * while MidiBarToTicks and FindMidiTimeSignatureEntry take a const stream and rely on an earlier
 * build. Code that changes tempo, signature or event timing has to call ClearMidiTempoMap, or
 * conversions go on using the old entries.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_tempo_map.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_event_setters.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_format_conversion.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_stream.h"

namespace ostrel {
namespace {

constexpr double kDefaultTempo = 120.0;
// Must state the same tempo as kDefaultTempo: 60000000 / 500000 = 120.
constexpr std::uint32_t kDefaultMicrosPerQuarter = 500000;
constexpr int kMaxDenominatorExponent = 15;  // the map keeps denominators in 16 bits

bool IsMetaOfType(const MIDI_EVENT* event, int type) {
  return event->status == 0xFF && event->data1 == type;
}

// Microseconds per quarter note of a tempo event; 0 when it holds none.
std::uint32_t MicrosPerQuarter(const MIDI_EVENT* event) {
  // The bytes stand most significant first: 07 A1 20 gives 500000. A stored value of zero also
  // counts as no tempo, which keeps it out of the divisions by this result.
  if (!IsMetaOfType(event, 0x51) || event->data == nullptr || event->length < 3) return 0;
  return (static_cast<std::uint32_t>(event->data[0]) << 16) |
         (static_cast<std::uint32_t>(event->data[1]) << 8) | event->data[2];
}

// Ticks of one bar; 0 when a bar is shorter than a tick.
std::int64_t BarTicks(std::uint16_t time_base, const MIDI_TIMESIG_ENTRY& entry) {
  if (entry.denominator == 0) return 0;
  // Multiplying first loses less to rounding: base 10 in 6/32 gives 240 / 32 = 7, where dividing
  // first would give 6.
  return static_cast<std::int64_t>(time_base) * 4 * entry.numerator / entry.denominator;
}

// Allocates with malloc because ClearMidiTempoMap releases with free. Both vectors passed in start
// with one entry and never shrink, so null means out of memory.
template <typename T>
T* CopyToOwnedArray(const std::vector<T>& entries) {
  auto* array = static_cast<T*>(std::malloc(sizeof(T) * entries.size()));
  if (array != nullptr) std::memcpy(array, entries.data(), sizeof(T) * entries.size());
  return array;
}

// Both vectors must arrive with a first entry, since back() is read at once. Here micros is the
// tempo in force up to the next tempo event, so the time elapsed before a change is measured with
// the old tempo.
void WalkTrack(const MIDI_TRACK& track, std::uint16_t time_base,
               std::vector<MIDI_TEMPO_ENTRY>* tempos, std::vector<MIDI_TIMESIG_ENTRY>* signatures) {
  std::uint32_t micros = kDefaultMicrosPerQuarter;
  std::int64_t tick = 0;
  for (int i = 0; i < track.event_count; ++i) {
    const MIDI_EVENT* event = &track.events[i];
    tick += event->delta_time;
    if (event->status != 0xFF) continue;
    if (const std::uint32_t next = MicrosPerQuarter(event); next != 0) {
      const MIDI_TEMPO_ENTRY& previous = tempos->back();
      // A double product: ticks summed over a long track times microseconds
      // could pass the 64-bit integer range.
      const double elapsed =
          time_base == 0 ? previous.elapsed
                         : previous.elapsed + static_cast<double>(micros) *
                                                  static_cast<double>(tick - previous.tick) /
                                                  time_base;
      // At base 480, a change to 250000 at tick 960 after the default tempo gets elapsed 500000 *
      // 960 / 480 = 1000000 microseconds and tempo 240.
      const MIDI_TEMPO_ENTRY entry{tick, elapsed, 60000000.0 / next};
      // Of several tempo events at one tick the last wins; elapsed is unchanged, as no ticks lie
      // between them.
      if (entry.tick == previous.tick) {
        tempos->back() = entry;
      } else {
        tempos->push_back(entry);
      }
      micros = next;
    } else if (IsMetaOfType(event, 0x58) && event->data != nullptr && event->length >= 2) {
      // A signature of 0 beats or of a note value beyond 16 bits cannot make
      // bars; it is skipped rather than divided by.
      const int numerator = event->data[0];
      const int exponent = event->data[1];
      if (numerator == 0 || exponent > kMaxDenominatorExponent) continue;
      const MIDI_TIMESIG_ENTRY& previous = signatures->back();
      const std::int64_t bar = BarTicks(time_base, previous);
      MIDI_TIMESIG_ENTRY entry{tick, static_cast<std::uint16_t>(numerator),
                               static_cast<std::uint16_t>(1u << exponent), previous.bar};
      // Without a usable bar length the entry keeps the event's own tick and the previous bar
      // number.
      if (bar > 0) {
        // The change starts on the bar line at or before it, counted from
        // where the previous signature began.
        const std::int64_t bars = (tick - previous.tick) / bar;
        // At base 480 in 4/4 a bar has 1920 ticks, so a change at tick 4000 gives bars = 2 and an
        // entry at tick 3840, bar 2, counting bars from 0.
        entry.tick = previous.tick + bars * bar;
        entry.bar = static_cast<std::uint16_t>(previous.bar + bars);
      }
      // A change inside the first bar of the previous signature rounds back to that signature's
      // start and replaces it.
      if (entry.tick == previous.tick) {
        signatures->back() = entry;
      } else {
        signatures->push_back(entry);
      }
    }
  }
}

// Index of the entry in force at a tick: the one at the tick, else the last
// one before it, else the first. Entry ticks strictly increase (an entry at
// the tick of the one before replaces it), so a binary search finds it; the
// note reader asks once per note.
template <typename T>
int EntryAt(const T* entries, int count, std::int64_t tick) {
  int low = 0;  // entries[0..low) have tick <= the tick, once low > 0
  int high = count;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (entries[middle].tick <= tick) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // Here low counts the entries at or before the tick. With entries at 0, 960 and 1920, tick 1000
  // ends with low = 2 and index 1.
  return low > 0 ? low - 1 : 0;
}

}  // namespace

void BuildMidiTempoMap(MIDI_STREAM* stream) {
  // The old arrays are freed before their pointers are overwritten, and a failed build then leaves
  // an empty map rather than an old one.
  ClearMidiTempoMap(stream);
  // These seeds, 120 beats per minute and 4/4 from tick 0, hold until the first event of each
  // kind; one at tick 0 replaces its seed.
  std::vector<MIDI_TEMPO_ENTRY> tempos{{0, 0.0, kDefaultTempo}};
  std::vector<MIDI_TIMESIG_ENTRY> signatures{{0, 4, 4, 0}};
  // Events are read in one time order: a merged copy of a multi-track stream,
  // or a format-0 stream's own track, read without changing it.
  MIDI_STREAM* merged = ConvertMidiFormat(stream, 0);
  const MIDI_STREAM* source = merged != nullptr ? merged : stream;
  if (source->track_count > 0) {
    WalkTrack(source->tracks[0], stream->time_base, &tempos, &signatures);
  }
  // Null for a format 0 stream, which FreeMidiStream accepts. The vectors hold values, not
  // pointers into the merged copy.
  FreeMidiStream(merged);

  MIDI_TEMPO_ENTRY* tempo_entries = CopyToOwnedArray(tempos);
  MIDI_TIMESIG_ENTRY* timesig_entries = CopyToOwnedArray(signatures);
  // Either both arrays are stored or neither, so the tempo count alone can tell whether a map
  // exists.
  if (tempo_entries == nullptr || timesig_entries == nullptr) {
    std::free(tempo_entries);
    std::free(timesig_entries);
    return;
  }
  stream->tempo_entries = tempo_entries;
  stream->tempo_entry_count = static_cast<std::int32_t>(tempos.size());
  stream->timesig_entries = timesig_entries;
  stream->timesig_entry_count = static_cast<std::int32_t>(signatures.size());
}

void ClearMidiTempoMap(MIDI_STREAM* stream) {
  std::free(stream->tempo_entries);
  std::free(stream->timesig_entries);
  stream->tempo_entries = nullptr;
  stream->timesig_entries = nullptr;
  stream->tempo_entry_count = 0;
  stream->timesig_entry_count = 0;
}

bool IsMidiTempoMapEmpty(const MIDI_STREAM* stream) { return stream->tempo_entry_count == 0; }

double MidiSmpteTicksPerSecond(std::uint16_t time_base) {
  // Bit 15 marks a time-code division; without it the value is ticks per quarter note and has no
  // fixed rate.
  if ((time_base & 0x8000) == 0) return 0.0;
  // The high byte is minus the frame rate (-24, -25, -29 for 29.97 drop
  // frame, -30), the low byte the ticks per frame.
  const int frames = -static_cast<int>(static_cast<std::int8_t>(time_base >> 8));
  // For 0xE728 the high byte is -25 and the low byte 40, giving 25 * 40 = 1000 ticks per second.
  const int ticks = time_base & 0xFF;
  const double rate = frames == 29 ? 30000.0 / 1001.0 : static_cast<double>(frames);
  const bool known = frames == 24 || frames == 25 || frames == 29 || frames == 30;
  return known && ticks > 0 ? rate * ticks : 0.0;
}

double MidiTicksToSeconds(MIDI_STREAM* stream, std::int64_t tick) {
  // Time-code divisions count real time; tempo events do not change it.
  if ((stream->time_base & 0x8000) != 0) {
    const double perSecond = MidiSmpteTicksPerSecond(stream->time_base);
    return perSecond > 0.0 ? static_cast<double>(tick) / perSecond : 0.0;
  }
  if (IsMidiTempoMapEmpty(stream)) BuildMidiTempoMap(stream);
  // Still empty after the build means it ran out of memory; a base of 0 would divide by zero
  // below.
  if (IsMidiTempoMapEmpty(stream) || stream->time_base == 0) return 0.0;
  const MIDI_TEMPO_ENTRY& entry =
      stream->tempo_entries[EntryAt(stream->tempo_entries, stream->tempo_entry_count, tick)];
  if (entry.tick == tick) return entry.elapsed / 1000000.0;
  // With a change to tempo 240 at tick 960 and base 480, tick 1440 gives 1.0 + 60 * 480 / (240 *
  // 480) = 1.25 seconds.
  return entry.elapsed / 1000000.0 +
         60.0 * static_cast<double>(tick - entry.tick) / (entry.tempo * stream->time_base);
}

std::int64_t MidiSecondsToTicks(MIDI_STREAM* stream, double seconds) {
  // The negated comparison turns NaN into 0 as well as negative times.
  if (!(seconds >= 0.0)) return 0;
  if ((stream->time_base & 0x8000) != 0) {
    const double ticks = 0.5 + seconds * MidiSmpteTicksPerSecond(stream->time_base);
    // Converting a double outside the 64-bit range is undefined; 9.2e18 lies just below that
    // limit.
    return ticks < 9.2e18 ? static_cast<std::int64_t>(ticks) : INT64_MAX;
  }
  if (IsMidiTempoMapEmpty(stream)) BuildMidiTempoMap(stream);
  const double micros = seconds * 1000000.0;
  // The first entry has elapsed 0, so with a map present the scan finds an entry for any time that
  // gets here; only an empty map falls through to 0.
  for (int i = stream->tempo_entry_count - 1; i >= 0; --i) {
    const MIDI_TEMPO_ENTRY& entry = stream->tempo_entries[i];
    if (entry.elapsed > micros) continue;
    // Inverse of MidiTicksToSeconds: 1.25 seconds in its example gives 0.5 + 960 + 250000 * 240 *
    // 480 / 60000000 = 1440.5, cut to 1440.
    const double ticks =
        0.5 + entry.tick + (micros - entry.elapsed) * entry.tempo * stream->time_base / 60000000.0;
    return ticks < 9.2e18 ? static_cast<std::int64_t>(ticks) : INT64_MAX;
  }
  return 0;
}

std::uint32_t MidiBeatsToTicks(const MIDI_STREAM* stream, double beats) {
  // Works in tenths of a tick, where adding 5 rounds to the nearest tick: 1.5 beats at base 480
  // give 7205, then 720.
  const double scaled = beats * stream->time_base * 10 + 5;
  // Out-of-range beats give the nearest representable tick count.
  if (!(scaled >= 0.0)) return 0;
  // This is 2^32 * 10, the first scaled value whose tenth no longer fits 32 bits.
  if (scaled >= 42949672960.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(scaled) / 10);
}

std::int64_t MidiBarToTicks(const MIDI_STREAM* stream, MIDI_BAR_POSITION position) {
  if (stream->timesig_entry_count == 0) return 0;
  int index = 0;
  // The latest signature starting at or before the bar governs it; a bar before them all uses the
  // first.
  for (int i = stream->timesig_entry_count - 1; i >= 0; --i) {
    if (stream->timesig_entries[i].bar <= position.bar) {
      index = i;
      break;
    }
  }
  const MIDI_TIMESIG_ENTRY& entry = stream->timesig_entries[index];
  const std::int64_t bar = BarTicks(stream->time_base, entry);
  // With 3/4 starting at bar 2, tick 3840, and base 480, bar 4 beat 1 tick 10 gives 1440 * 2 +
  // 3840 + 10 + 480 = 7210. The numerator is never 0, because WalkTrack skips such signatures.
  return bar * (position.bar - entry.bar) + entry.tick + position.tick +
         (bar / entry.numerator) * position.beat;
}

const MIDI_TIMESIG_ENTRY* MidiTicksToBar(MIDI_STREAM* stream, std::int64_t tick,
                                         MIDI_BAR_POSITION* position) {
  if (stream->timesig_entry_count == 0) BuildMidiTempoMap(stream);
  if (stream->timesig_entry_count == 0) return nullptr;
  const MIDI_TIMESIG_ENTRY* entry =
      &stream->timesig_entries[EntryAt(stream->timesig_entries, stream->timesig_entry_count, tick)];
  if (entry->tick == tick) {
    *position = {entry->bar, 0, 0};
    return entry;
  }
  // Reverses MidiBarToTicks: tick 7210 in its example leaves 3370, which is 2 bars of 1440, 1 beat
  // of 480 and 10 ticks, so bar 4, beat 1, tick 10.
  std::int64_t rest = tick - entry->tick;
  const std::int64_t bar = BarTicks(stream->time_base, *entry);
  std::int64_t bars = 0;
  if (bar > 0) {
    bars = rest / bar;
    rest %= bar;
  }
  const std::int64_t beat = bar / entry->numerator;
  std::int64_t beats = 0;
  // A beat shorter than one tick comes out as 0; the remainder then stays in the tick field.
  if (beat > 0) {
    beats = rest / beat;
    rest %= beat;
  }
  *position = {static_cast<std::int32_t>(bars + entry->bar), static_cast<std::int32_t>(beats),
               static_cast<std::int32_t>(rest)};
  // Points into the cached array, so it is valid only until the map is cleared or rebuilt.
  return entry;
}

const MIDI_TIMESIG_ENTRY* FindMidiTimeSignatureEntry(const MIDI_STREAM* stream, int bar) {
  if (stream->timesig_entry_count == 0) return nullptr;
  for (int i = stream->timesig_entry_count - 1; i >= 0; --i) {
    if (stream->timesig_entries[i].bar <= bar) return &stream->timesig_entries[i];
  }
  return &stream->timesig_entries[0];
}

// Rewrites the last tempo event of track 0 at or before the tick, even one that lies earlier, so
// the new tempo then applies from that event's position. An event is inserted at the tick itself
// only when there is none.
void SetMidiTempoAtTick(MIDI_STREAM* stream, std::int64_t tick, double tempo) {
  if (stream->track_count == 0 && AddMidiTrack(stream) == nullptr) return;
  MIDI_TRACK* track = &stream->tracks[0];
  MIDI_EVENT* last_tempo = nullptr;
  std::int64_t at = 0;
  for (int i = 0; i < track->event_count; ++i) {
    at += track->events[i].delta_time;
    if (at > tick) break;
    if (IsMidiTempoEvent(&track->events[i])) last_tempo = &track->events[i];
  }
  if (last_tempo == nullptr) last_tempo = InsertMidiEvent(track, tick);
  if (last_tempo != nullptr) SetMidiTempo(last_tempo, tempo);
  // The cached entries are dropped rather than patched; the next conversion that builds on demand
  // recomputes them.
  ClearMidiTempoMap(stream);
}

void SetMidiTempo(MIDI_EVENT* event, double tempo) {
  // Zero, negative, NaN and infinite tempos leave the event untouched.
  if (!(tempo > 0.0) || !std::isfinite(tempo)) return;
  // Rounds to the nearest microsecond by way of tenths: tempo 110 gives 5454550.45 / 10, floored
  // to 545455.
  double rounded = std::floor((600000000.0 / tempo + 5) / 10);
  // Three bytes hold the value; a tempo beyond them takes the nearest end.
  if (rounded < 1) rounded = 1;
  // The largest value corresponds to about 3.58 beats per minute, so slower tempos are stored as
  // that.
  if (rounded > 0xFFFFFF) rounded = 0xFFFFFF;
  const auto micros = static_cast<std::uint32_t>(rounded);
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(micros >> 16),
                                 static_cast<std::uint8_t>(micros >> 8),
                                 static_cast<std::uint8_t>(micros)};
  SetMidiMetaEvent(event, 0x51, bytes);
}

double GetMidiTempo(const MIDI_EVENT* event) {
  const std::uint32_t micros = MicrosPerQuarter(event);
  return micros == 0 ? 0.0 : 60000000.0 / micros;
}

// Looks at the type only; GetMidiTempo can still return 0 for such an event when its payload is
// short.
bool IsMidiTempoEvent(const MIDI_EVENT* event) { return IsMetaOfType(event, 0x51); }

void SetMidiTimeSignature(MIDI_EVENT* event, int numerator, int denominator) {
  // Finds the smallest power of two not below the denominator: 8 gives 3, and 6 also gives 3.
  // Testing the exponent first keeps the shift at 30 or less, within a signed int.
  std::uint8_t exponent = 0;
  while (exponent < 31 && (1 << exponent) < denominator) ++exponent;
  SetMidiTimeSignatureBytes(event, static_cast<std::uint8_t>(numerator), exponent, 24, 8);
}

bool GetMidiTimeSignature(const MIDI_EVENT* event, int* numerator, int* denominator) {
  // Two bytes are enough here. The exponent byte can be as large as 255, so it is reduced modulo
  // 32 below, as shifting a 32-bit value by 32 or more is undefined.
  if (!IsMidiTimeSignatureEvent(event) || event->data == nullptr || event->length < 2) {
    return false;
  }
  *numerator = event->data[0];
  *denominator = static_cast<int>(1u << (event->data[1] % 32));
  return true;
}

bool GetMidiTimeSignatureBytes(const MIDI_EVENT* event, int* numerator, int* exponent,
                               int* clocks_per_click, int* notated_32nds_per_quarter) {
  // All four bytes are required even when the caller passes null for some outputs; on failure none
  // is written.
  if (!IsMidiTimeSignatureEvent(event) || event->data == nullptr || event->length < 4) {
    return false;
  }
  if (numerator != nullptr) *numerator = event->data[0];
  if (exponent != nullptr) *exponent = event->data[1];
  if (clocks_per_click != nullptr) *clocks_per_click = event->data[2];
  if (notated_32nds_per_quarter != nullptr) *notated_32nds_per_quarter = event->data[3];
  return true;
}

void SetMidiTimeSignatureBytes(MIDI_EVENT* event, std::uint8_t numerator, std::uint8_t exponent,
                               std::uint8_t clocks_per_click,
                               std::uint8_t notated_32nds_per_quarter) {
  const std::uint8_t bytes[4] = {numerator, exponent, clocks_per_click, notated_32nds_per_quarter};
  SetMidiMetaEvent(event, 0x58, bytes);
}

bool IsMidiTimeSignatureEvent(const MIDI_EVENT* event) { return IsMetaOfType(event, 0x58); }

void SetMidiKeySignature(MIDI_EVENT* event, int sharps_or_flats, bool minor) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(sharps_or_flats),
                                 static_cast<std::uint8_t>(minor ? 1 : 0)};
  SetMidiMetaEvent(event, 0x59, bytes);
}

bool GetMidiKeySignature(const MIDI_EVENT* event, int* sharps_or_flats, std::int8_t* minor) {
  // Both outputs are written only on success, and unlike in GetMidiTimeSignatureBytes neither
  // pointer may be null.
  if (!IsMidiKeySignatureEvent(event) || event->data == nullptr || event->length < 2) {
    return false;
  }
  *sharps_or_flats = event->data[0];
  *minor = static_cast<std::int8_t>(event->data[1]);
  return true;
}

bool IsMidiKeySignatureEvent(const MIDI_EVENT* event) { return IsMetaOfType(event, 0x59); }

}  // namespace ostrel
