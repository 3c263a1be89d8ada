/*
 * Plays a list of notes, placed in beats, as MIDI events placed in samples, with an optional loop
 * and a groove that shifts timing and velocity. The editing methods change store and then call
 * publishNotes; releases that have to wait for a later block go through pendingNoteOffs or the
 * flushPending flag. process works out which beats the block covers as a BeatMask, grooves the
 * notes one by one and lets emitNoteEvents send the note-ons and note-offs that fall inside. Free
 * functions build a groove from recorded events and convert the note list to and from JSON.
 */
#include "music_dsp/instruments/midi_sequencer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/tempo_conversions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace MidiSequencer {
namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kAllNotesOff = 123;

// Note positions are 32-bit floats, so a note written at the beat of a sample
// (1.01 beats, say) is stored a few ten-thousandths of a sample before it and
// would land on the sample before. Far below anything audible.
constexpr double kSampleTolerance = 1e-3;

// Block positions come from a transport that adds each block's beats, so in
// loop coordinates a block may end a hair before or after the loop length
// while the next one starts a hair after or before 0. Positions this close to
// the loop point are taken as on it, so that one block ends exactly at the
// length and the next starts exactly at 0: no event at the loop point is
// played twice or lost between them. A sample lasts far longer (4e-5 beats
// at 120 bpm and 48 kHz).
constexpr double kLoopPointTolerance = 1e-9;

// Unlike std::fmod, this maps negative values into the cycle as well: -0.5 with m = 2 gives 1.5,
// not -0.5.
float floorMod(float a, float m) { return a - std::floor(a / m) * m; }

// The step x falls in, kept inside the steps in use where rounding puts x on
// the cycle's end.
std::int32_t stepIndex(float x, float step, std::int32_t numSteps) {
  const float q = x / step;
  // Also catches NaN, whose conversion to an integer would be undefined.
  if (!(q > 0.0f)) return 0;
  return std::min(static_cast<std::int32_t>(q), numSteps - 1);
}

// Maps a position on the even grid to the grooved one by linear interpolation between step
// positions. With the default groove (steps of 0.5 beats at 0 and 0.75, cycle 1), x = 0.25 lies
// halfway between them and gives 0.375. Past the last step the target is step 0 of the next cycle:
// x = 0.75 gives 0.75 + 0.5 * (1 - 0.75) = 0.875.
float grooveTime(float x, const GrooveAndStrengths& groove, std::int32_t numSteps, float step,
                 float cycle) {
  const std::int32_t i = stepIndex(x, step, numSteps);
  const float f = x / step - static_cast<float>(i);
  const float a = groove.steps[static_cast<std::size_t>(i)].position;
  const float c = i + 1 < numSteps ? groove.steps[static_cast<std::size_t>(i + 1)].position
                                   : groove.steps[0].position + cycle;
  return a + f * (c - a);
}

// Interpolates like grooveTime but gives a velocity factor, with 127 as 1. The last step blends
// back towards step 0, and no cycle is added because a strength is not a position.
float grooveStrength(float x, const GrooveAndStrengths& groove, std::int32_t numSteps,
                     float step) {
  const std::int32_t i = stepIndex(x, step, numSteps);
  const float f = x / step - static_cast<float>(i);
  const float a = static_cast<float>(groove.steps[static_cast<std::size_t>(i)].strength) / 127.0f;
  const std::size_t next = i + 1 < numSteps ? static_cast<std::size_t>(i + 1) : 0;
  const float c = static_cast<float>(groove.steps[next].strength) / 127.0f;
  return a + f * (c - a);
}

std::uint8_t toVelocityByte(float value) {
  // NaN and negative values become 0. The conversion below is defined only for values within the
  // byte's range, and it truncates.
  if (!(value > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(value, 127.0f));
}

bool fitsFloat(double value) {
  return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

bool readsAsByte(double value, double highest) {
  return std::isfinite(value) && value > -1.0 && value < highest + 1.0;
}

}  // namespace

GrooveAndStrengths defaultGroove() {
  GrooveAndStrengths groove;
  groove.division = 8;
  groove.numSteps = 2;
  groove.steps[0] = {0.0f, 127};
  groove.steps[1] = {0.75f, 0};
  return groove;
}

Note applyGroove(const Note& note, const GrooveAndStrengths& groove, float t, float v) {
  const std::int32_t numSteps = std::min(groove.numSteps, GrooveAndStrengths::kMaxSteps);
  // Without a cycle there is nothing to place the note against.
  if (numSteps <= 0 || groove.division <= 0) return note;
  const float step = 4.0f / static_cast<float>(groove.division);
  const float cycle = static_cast<float>(numSteps) * step;

  const float p = floorMod(note.start, cycle);
  const float cycleStart = note.start - p;
  const float end = note.start + note.length;
  // The end is placed in its own cycle, which may be a later one than the start's.
  const float pe = floorMod(end, cycle);
  const float endCycleStart = end - pe;
  const float groovedStart = cycleStart + grooveTime(p, groove, numSteps, step, cycle);
  const float groovedEnd = endCycleStart + grooveTime(pe, groove, numSteps, step, cycle);
  const float velocity = static_cast<float>(note.velocity);
  const float groovedVelocity = velocity * grooveStrength(p, groove, numSteps, step);

  Note grooved = note;
  grooved.start = note.start + t * (groovedStart - note.start);
  const float newEnd = end + t * (groovedEnd - end);
  grooved.length = newEnd - grooved.start;
  grooved.velocity = toVelocityByte(velocity + v * (groovedVelocity - velocity));
  return grooved;
}

// Gives the beats a block covers as one range, or as two when it runs past the loop point. In a
// 4-beat loop, a playhead of 3.9 and a block of 0.2 give 3.9 to 4 and 0 to 0.1. Without a wrap the
// second range repeats the first, so callers have to test wraps before using it.
BeatMask computeBeatMask(double playhead, double blockBeats, bool looping, double lengthInBeats) {
  BeatMask mask;
  mask.s1 = playhead;
  mask.e1 = playhead + blockBeats;
  mask.s2 = mask.s1;
  mask.e2 = mask.e1;
  if (looping && std::fabs(mask.e1 - lengthInBeats) < kLoopPointTolerance) {
    mask.e1 = mask.e2 = lengthInBeats;
  } else if (looping && mask.e1 > lengthInBeats) {
    mask.e1 = lengthInBeats;
    mask.s2 = 0.0;
    mask.e2 = std::fmod(playhead + blockBeats, lengthInBeats);
    mask.wraps = true;
  }
  return mask;
}

struct MidiSequencer::BlockTiming {
  BeatMask mask;
  double samplesPerBeat = 0.0;
  double beatsPerSample = 0.0;
  std::int32_t numSamples = 0;

  // Converts a beat position to a sample in the block; a position in the second range counts from
  // the end of the first. At 24000 samples per beat, with ranges 3.99 to 4 and 0 to 0.01, position
  // 0.005 gives (0.01 + 0.005) * 24000 = sample 360. A note-off exactly on the block's end would
  // give numSamples and is clamped to the last sample.
  double sampleOf(double position, bool secondRange) const {
    const double beats = secondRange ? (mask.e1 - mask.s1) + (position - mask.s2)
                                     : position - mask.s1;
    const double sample = std::floor(beats * samplesPerBeat + kSampleTolerance);
    return std::max(0.0, std::min(sample, static_cast<double>(numSamples - 1)));
  }
};

MidiSequencer::MidiSequencer(double lengthInBeats_)
    : store(std::make_unique<NoteList>(kNoteCapacity)),
      published(kNoteCapacity),
      lengthInBeats(lengthInBeats_),
      groove(defaultGroove()),
      pendingNoteOffs(kPendingNoteOffCapacity) {}

// Returns the new note's id, or -1 for a value out of range, a note with the same start, pitch and
// channel, or a full list.
int MidiSequencer::addNote(float start, float length, int pitch, float velocity, int channel) {
  // Written as a negated whole so that a NaN velocity, which fails both comparisons, is refused
  // too.
  if (!(std::isfinite(start) && std::isfinite(length) && start >= 0.0f && length >= 0.0f &&
        pitch >= 0 && pitch <= 127 && velocity >= 0.0f && velocity <= 1.0f && channel >= 0 &&
        channel <= 15)) {
    return -1;
  }
  for (const auto& note : *store) {
    if (note.start == start && note.pitch == pitch && note.channel == channel) return -1;
  }
  const std::uint16_t id = nextNoteId.fetch_add(1);
  Note note;
  note.start = start;
  note.length = length;
  note.pitch = static_cast<std::uint8_t>(pitch);
  // Truncates, so a velocity of 0.5 is stored as 63.
  note.velocity = static_cast<std::uint8_t>(127.0f * velocity);
  note.channel = static_cast<std::uint8_t>(channel);
  note.id = id;
  if (!store->push_back(note)) return -1;
  publishNotes();
  return id;
}

// Removes only the first match, with the tolerance bound included.
bool MidiSequencer::removeNote(float start, int pitch, int channel, float startTolerance) {
  const auto found = std::find_if(store->begin(), store->end(), [&](const Note& note) {
    return std::fabs(note.start - start) <= startTolerance && note.pitch == pitch &&
           note.channel == channel;
  });
  return found != store->end() && removeNoteAt(found);
}

bool MidiSequencer::removeNoteById(int id) {
  const auto found = std::find_if(store->begin(), store->end(),
                                  [id](const Note& note) { return note.id == id; });
  return found != store->end() && removeNoteAt(found);
}

// The position must point at a note, not at the end. The fields are copied into the note-off
// before the erase, which leaves the iterator unusable. The release is queued whether or not the
// note is sounding, so a note removed halfway does not hang.
bool MidiSequencer::removeNoteAt(NoteList::iterator position) {
  Core::MidiEvent off;
  off.type = kNoteOff;
  off.channel = position->channel;
  off.data1 = position->pitch;
  off.data2 = position->velocity;
  pendingNoteOffs.addEvent(off);
  store->erase(position);
  publishNotes();
  return true;
}

void MidiSequencer::clearNotes() {
  store->clear();
  publishNotes();
  // No note-offs are queued per note here; the next process call releases all 16 channels instead.
  flushPending = true;
}

void MidiSequencer::start() {
  playing = true;
  flushPending = false;
}

void MidiSequencer::stop() {
  playing = false;
  flushPending = true;
}

void MidiSequencer::setGroove(const GrooveAndStrengths& newGroove, float timingAmount,
                              float velocityAmount) {
  groove = newGroove;
  // Only the upper bound is enforced here. applyGroove handles a step count of 0 or less by
  // returning the note unchanged.
  groove.numSteps = std::min(groove.numSteps, GrooveAndStrengths::kMaxSteps);
  grooveTimingAmount = timingAmount;
  grooveVelocityAmount = velocityAmount;
}

// Notes past the capacity are dropped. nextId should be one that no loaded note uses, because
// removeNoteById stops at the first note with a matching id.
void MidiSequencer::setNotes(const NoteList& notes, std::uint16_t nextId) {
  store->clear();
  for (const auto& note : notes) {
    if (!store->push_back(note)) break;
  }
  publishNotes();
  nextNoteId.store(nextId);
}

void MidiSequencer::publishNotes() {
  published.publish(*store);
  // Raised after the list is published, so code that sees the flag finds the new list there.
  notesChanged.store(true);
}

// Sends the controller on 16 channels at both the first and the last sample, 32 events in all. The
// later set also reaches notes that start within the same block. A block of 0 or 1 samples puts
// both sets at 0.
void MidiSequencer::sendAllNotesOff(Core::Block& block) const {
  const double last = std::max(0, block.context.num_samples - 1);
  for (const double time : {0.0, last}) {
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
      Core::MidiEvent event;
      event.time = time;
      event.type = kControlChange;
      event.channel = channel;
      event.data1 = kAllNotesOff;
      block.midi.addEvent(event);
    }
  }
}

void MidiSequencer::process(Core::Block& block) {
  const Core::ProcessingContext& context = block.context;
  playhead = context.beat_position;
  // Comes before the playing test, because stop clears playing and relies on this call to silence
  // what still sounds.
  if (flushPending) {
    sendAllNotesOff(block);
    flushPending = false;
  }
  if (!playing) return;

  // Queued releases go out before the tempo checks, so they are not held back by an unusable
  // transport. The queue is emptied before the notes are walked, since emitNoteEvents may add
  // releases meant for the next block.
  for (const auto& off : pendingNoteOffs) block.midi.addEvent(off);
  pendingNoteOffs.clear();

  // Without a usable tempo, rate, position or loop no beat maps to a sample.
  const std::int32_t n = context.num_samples;
  if (!(n > 0 && context.sample_rate > 0.0 && context.tempo > 0.0 &&
        std::isfinite(context.sample_rate) && std::isfinite(context.tempo) &&
        std::isfinite(playhead))) {
    return;
  }
  if (looping && !(lengthInBeats > 0.0 && std::isfinite(lengthInBeats))) return;

  BlockTiming timing;
  timing.numSamples = n;
  // At 120 bpm and 48000 Hz a beat is 60 * 48000 / 120 = 24000 samples.
  timing.samplesPerBeat = 60.0 * context.sample_rate / context.tempo;
  timing.beatsPerSample = context.tempo / (60.0 * context.sample_rate);
  const double blockBeats = samplesToBeats(n, context.sample_rate, context.tempo);

  if (looping) {
    playhead = std::fmod(playhead, lengthInBeats);
    if (std::fabs(playhead) < kLoopPointTolerance || lengthInBeats - playhead < kLoopPointTolerance) {
      playhead = 0.0;
    }
    timing.mask = computeBeatMask(playhead, blockBeats, true, lengthInBeats);
    for (const auto& note : *store) {
      // A note written at or past the loop's end is skipped. One that only the groove pushes past
      // it still plays, as its start is wrapped below.
      if (!(note.start < lengthInBeats)) continue;
      const Note g = applyGroove(note, groove, grooveTimingAmount, grooveVelocityAmount);
      const double end = static_cast<double>(g.start) + static_cast<double>(g.length);
      // A note at 3.5 with length 1 in a 4-beat loop ends at 4.5, so it is released at 0.5 in the
      // next pass.
      double off = std::fmod(end, lengthInBeats);
      // An end exactly on the loop length wraps to 0, which no (s, e] range
      // holds: it is released at the loop end instead.
      if (off == 0.0 && end > 0.0) off = lengthInBeats;
      emitNoteEvents(g, std::fmod(static_cast<double>(g.start), lengthInBeats), off, timing,
                     block);
    }
  } else {
    timing.mask = computeBeatMask(playhead, blockBeats, false, lengthInBeats);
    for (const auto& note : *store) {
      const Note g = applyGroove(note, groove, grooveTimingAmount, grooveVelocityAmount);
      emitNoteEvents(g, g.start, static_cast<double>(g.start) + static_cast<double>(g.length),
                     timing, block);
    }
  }
}

// Starts belong to a range when in [s, e), ends when in (s, e]. If one note ends and the next of
// the same pitch starts on a block boundary, the release goes out on the last sample of the
// earlier block and the new note starts the later one, so the release cannot cut it off.
void MidiSequencer::emitNoteEvents(const Note& g, double on, double off,
                                   const BlockTiming& timing, Core::Block& block) {
  const BeatMask& m = timing.mask;
  Core::MidiEvent event;
  event.channel = g.channel;
  event.data1 = g.pitch;
  event.data2 = g.velocity;

  const bool onInFirst = on >= m.s1 && on < m.e1;
  const bool onInSecond = m.wraps && on >= m.s2 && on < m.e2;
  const bool sounds = onInFirst || onInSecond;
  if (sounds) {
    event.type = kNoteOn;
    event.time = timing.sampleOf(on, !onInFirst);
    block.midi.addEvent(event);
  }

  // A note shorter than a sample would have its note-off on its note-on's
  // sample, where note-offs sort first, or in no range at all: it is
  // released one sample after it starts, in the next block when it starts
  // on the last sample.
  if (static_cast<double>(g.length) < timing.beatsPerSample) {
    // The release time is taken from the note-on just sent, so without one there is nothing to
    // release.
    if (!sounds) return;
    event.type = kNoteOff;
    // In a block of 480, a start on sample 478 is released on 479, and a start on 479 at sample 0
    // of the next block.
    if (event.time + 1.0 < static_cast<double>(timing.numSamples)) {
      event.time += 1.0;
      block.midi.addEvent(event);
    } else {
      event.time = 0.0;
      pendingNoteOffs.addEvent(event);
    }
    return;
  }

  const bool offInFirst = off > m.s1 && off <= m.e1;
  const bool offInSecond = m.wraps && off > m.s2 && off <= m.e2;
  // Does not depend on the note-on being in this block: a longer note usually started in an
  // earlier one.
  if (offInFirst || offInSecond) {
    event.type = kNoteOff;
    event.time = timing.sampleOf(off, !offInFirst);
    block.midi.addEvent(event);
  }
}

// Takes the note-ons in the order given as consecutive steps, with the event time as a position in
// beats and data2 as the strength. Events past kMaxSteps are ignored. Without any note-on the step
// count is 0, and applyGroove then leaves notes unchanged.
GrooveAndStrengths grooveFromMidiEvents(const std::vector<Core::MidiEvent>& events,
                                        std::int32_t division) {
  GrooveAndStrengths groove = defaultGroove();
  std::int32_t count = 0;
  for (const auto& event : events) {
    if (event.type != kNoteOn) continue;
    if (count == GrooveAndStrengths::kMaxSteps) break;
    groove.steps[static_cast<std::size_t>(count)] = {static_cast<float>(event.time),
                                                     event.data2};
    ++count;
  }
  groove.numSteps = count;
  groove.division = division;
  return groove;
}

std::string midiNotesToJson(const NoteList& notes, std::uint16_t nextNoteId) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& note : notes) {
    // The fields have no names in the text, so this order is the format: midiNotesFromJson reads
    // them back by index.
    list.push_back({static_cast<double>(note.start), static_cast<double>(note.length),
                    static_cast<double>(note.pitch), static_cast<double>(note.velocity),
                    static_cast<double>(note.channel), static_cast<double>(note.id)});
  }
  nlohmann::json object;
  object["notes"] = std::move(list);
  object["next_note_id"] = nextNoteId;
  return dumpJson(object);
}

// Reads only the notes; next_note_id is left to the caller. Text without a notes array throws,
// because the null used in its place cannot be read as an array.
std::unique_ptr<NoteList> midiNotesFromJson(const std::string& text) {
  const nlohmann::json object = parseJsonText(text);
  const nlohmann::json entries =
      object.is_object() && object.contains("notes") ? object["notes"] : nlohmann::json();
  auto notes = std::make_unique<NoteList>(kNoteCapacity);
  for (const auto& entry : entries.get<std::vector<nlohmann::json>>()) {
    const auto values = entry.get<std::vector<double>>();
    // A short entry gets the library's own out-of-range error.
    if (values.size() < 6) (void)entry.at(5);
    // The checks come before the casts below, which are undefined for values their target type
    // cannot hold. The id bound of 2.0e9 stays under the 32-bit limit of 2147483647.
    if (!(fitsFloat(values[0]) && values[0] >= 0.0 && fitsFloat(values[1]) &&
          values[1] >= 0.0 && readsAsByte(values[2], 127) && readsAsByte(values[3], 127) &&
          readsAsByte(values[4], 15) && std::isfinite(values[5]) && std::fabs(values[5]) < 2.0e9)) {
      throw std::invalid_argument("midiNotesFromJson: note entry " + entry.dump() +
                                  " holds a value outside its field");
    }
    // Uses continue rather than break, so entries beyond the capacity are dropped but still
    // checked.
    if (notes->full()) continue;
    Note note;
    note.start = static_cast<float>(values[0]);
    note.length = static_cast<float>(values[1]);
    note.pitch = static_cast<std::uint8_t>(values[2]);
    note.velocity = static_cast<std::uint8_t>(values[3]);
    note.channel = static_cast<std::uint8_t>(values[4]);
    note.id = static_cast<std::int32_t>(values[5]);
    notes->push_back(note);
  }
  return notes;
}

}  // namespace MidiSequencer
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
