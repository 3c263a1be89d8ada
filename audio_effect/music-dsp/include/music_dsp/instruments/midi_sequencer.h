// Produces the note-on and note-off events of a list of notes placed in
// beats, block by block, following the host transport's tempo and beat
// position, optionally looping and shifted by a groove.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/core/block.h"
#include "music_dsp/core/fixed_capacity_vector.h"
#include "music_dsp/core/midi_event.h"
#include "music_dsp/core/midi_event_buffer.h"
#include "music_dsp/instruments/note_list_double_buffer.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace MidiSequencer {

struct Note {
  float start = 0.0f;   // beats from the sequence start
  float length = 0.0f;  // beats
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;  // 0..127
  std::uint8_t channel = 0;
  std::int32_t id = 0;

  bool operator==(const Note& other) const {
    return start == other.start && length == other.length && pitch == other.pitch &&
           velocity == other.velocity && channel == other.channel && id == other.id;
  }
};

constexpr std::size_t kNoteCapacity = 4096;
using NoteList = Core::FixedCapacityVector<Note>;

struct GrooveNote {
  float position = 0.0f;      // beats from the start of the groove cycle
  std::uint8_t strength = 0;  // velocity scale in 127ths
};

struct GrooveAndStrengths {
  static constexpr std::int32_t kMaxSteps = 32;
  std::array<GrooveNote, kMaxSteps> steps{};
  // One nominal step lasts 4 / division beats (8: eighth notes).
  std::int32_t division = 8;
  std::int32_t numSteps = 0;
};

// Division 8, steps {0, 127} and {0.75, 0}: the off-beat eighth moves to
// 0.75 beats and is silenced at full amounts.
GrooveAndStrengths defaultGroove();

// The note as the groove places it at timing amount t and velocity amount v.
// A groove without steps or with a division of 0 or less leaves it as it is.
Note applyGroove(const Note& note, const GrooveAndStrengths& groove, float t, float v);

// The beats a block covers: [s1, e1) and, when a loop restarts inside the
// block, [s2, e2) from the loop start; otherwise the second range repeats
// the first.
struct BeatMask {
  double s1 = 0.0, e1 = 0.0, s2 = 0.0, e2 = 0.0;
  bool wraps = false;
};
BeatMask computeBeatMask(double playhead, double blockBeats, bool looping, double lengthInBeats);

class IMidiSequencer {
 public:
  virtual ~IMidiSequencer() = default;
  // Velocity 0..1. The new note's id, or -1 for an invalid note, one with
  // the start, pitch and channel of a stored note, or a full store.
  virtual int addNote(float start, float length, int pitch, float velocity, int channel) = 0;
  // The first note of that pitch and channel within the tolerance of start.
  virtual bool removeNote(float start, int pitch, int channel, float startTolerance) = 0;
  virtual bool removeNoteById(int id) = 0;
  virtual void clearNotes() = 0;
  virtual void start() = 0;
  // The next processed block carries all-notes-off on every channel.
  virtual void stop() = 0;
  virtual void setLengthInBeats(double lengthInBeats) = 0;
  virtual void setLooping(bool looping) = 0;
  virtual void setGrooveTimingAmount(float amount) = 0;
  virtual void setGrooveVelocityAmount(float amount) = 0;
  virtual void setGroove(const GrooveAndStrengths& groove, float timingAmount,
                         float velocityAmount) = 0;
  // Writes the block's events into its MIDI buffer. Allocates nothing.
  virtual void process(Core::Block& block) = 0;
  // Any thread: a copy of the last published notes.
  virtual NoteList getNotes() const = 0;
  virtual std::uint16_t getNextNoteId() const = 0;
  virtual void setNotes(const NoteList& notes, std::uint16_t nextNoteId) = 0;
  // True once after each change of the notes.
  virtual bool consumeNotesChanged() = 0;
};

class MidiSequencer : public IMidiSequencer {
 public:
  static constexpr std::size_t kPendingNoteOffCapacity = 256;

  explicit MidiSequencer(double lengthInBeats = 8.0);
  MidiSequencer(const MidiSequencer&) = delete;
  MidiSequencer& operator=(const MidiSequencer&) = delete;

  int addNote(float start, float length, int pitch, float velocity, int channel) override;
  bool removeNote(float start, int pitch, int channel, float startTolerance) override;
  bool removeNoteById(int id) override;
  void clearNotes() override;
  void start() override;
  void stop() override;
  void setLengthInBeats(double lengthInBeats) override { this->lengthInBeats = lengthInBeats; }
  void setLooping(bool looping) override { this->looping = looping; }
  void setGrooveTimingAmount(float amount) override { grooveTimingAmount = amount; }
  void setGrooveVelocityAmount(float amount) override { grooveVelocityAmount = amount; }
  void setGroove(const GrooveAndStrengths& groove, float timingAmount,
                 float velocityAmount) override;
  void process(Core::Block& block) override;
  NoteList getNotes() const override { return published.read(); }
  std::uint16_t getNextNoteId() const override { return nextNoteId.load(); }
  void setNotes(const NoteList& notes, std::uint16_t nextNoteId) override;
  bool consumeNotesChanged() override { return notesChanged.exchange(false); }

  bool isPlaying() const { return playing; }
  bool isLooping() const { return looping; }
  double getLengthInBeats() const { return lengthInBeats; }

 private:
  struct BlockTiming;
  bool removeNoteAt(NoteList::iterator position);
  void publishNotes();
  void sendAllNotesOff(Core::Block& block) const;
  void emitNoteEvents(const Note& grooved, double on, double off, const BlockTiming& timing,
                      Core::Block& block);

  std::unique_ptr<NoteList> store;
  NoteListDoubleBuffer<Note> published;
  std::atomic<std::uint16_t> nextNoteId{0};
  double lengthInBeats;
  bool playing = false;
  bool looping = true;
  bool flushPending = false;
  float grooveTimingAmount = 0.0f;
  float grooveVelocityAmount = 0.0f;
  double playhead = 0.0;
  std::atomic<bool> notesChanged{true};
  GrooveAndStrengths groove;
  Core::MidiEventBuffer pendingNoteOffs;
};

// The note-ons of the list, in order, as steps (position = time in beats,
// strength = velocity); only the first 32 fit the groove.
GrooveAndStrengths grooveFromMidiEvents(const std::vector<Core::MidiEvent>& events,
                                        std::int32_t division);

// {"next_note_id": n, "notes": [[start, length, pitch, velocity, channel, id], ...]}
std::string midiNotesToJson(const NoteList& notes, std::uint16_t nextNoteId);
// Throws the JSON library's parse and type errors; an entry with fewer than
// six numbers throws its out-of-range error, and one whose pitch, velocity or
// channel does not fit its field, or whose start or length is negative or
// not finite, throws std::invalid_argument.
std::unique_ptr<NoteList> midiNotesFromJson(const std::string& text);

}  // namespace MidiSequencer
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
