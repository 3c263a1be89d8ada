/* Reads one track of a standard MIDI file as timed events or as notes with
 * start times and durations in milliseconds. Both readers answer an empty
 * list for a file that cannot be read and for a track that is not there;
 * neither throws. */
#ifndef KIVOCORE_OSTREL_MIDI_H_
#define KIVOCORE_OSTREL_MIDI_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kivocore/kivo_export.h"

struct ostrel_midi_event {
  double time;           /* milliseconds since the previous event of the track */
  std::int32_t type;     /* status high nibble: 8 note-off ... 0xE pitch bend, 0xF meta/system */
  std::int32_t channel;  /* status low nibble (15 for a meta event) */
  std::int32_t data1;    /* first data byte; the meta type of a meta event */
  std::int32_t data2;    /* second data byte */
};

struct ostrel_midi_note {
  double start;           /* milliseconds from the start of the file */
  double duration;        /* milliseconds; 0 for a note that is never ended */
  std::int32_t note;      /* 0-127 */
  std::int32_t velocity;  /* the note-on velocity, 1-127 */
};

namespace ostrelengine {

/* Every event of the track, in file order. Only a file holding exactly one
 * track has events to give (index 0). */
KIVO_API std::vector<ostrel_midi_event> readMidiEventsFromFile(const std::string& path,
                                                               std::uint64_t track_index);

/* The notes of the track in the order they start; channels are not told apart.
 * With monophonic set, a note-on ends the note sounding before it. */
KIVO_API std::vector<ostrel_midi_note> readMidiNotesFromFile(const std::string& path,
                                                             std::uint64_t track_index,
                                                             bool monophonic);

}  // namespace ostrelengine

#endif /* KIVOCORE_OSTREL_MIDI_H_ */
