// Produces, while the host transport plays, the note events of a note
// sequence that control threads edit through queued commands; the commands
// reach the sequencer on the audio thread at the start of a block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/core/copyable_atomic.h"
#include "music_dsp/core/spsc_fifo.h"
#include "music_dsp/core/timer.h"
#include "music_dsp/instruments/midi_sequencer.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class MidiSequencerProcessor : public IProcessor {
 public:
  using Note = Instruments::MidiSequencer::Note;
  using NoteList = Instruments::MidiSequencer::NoteList;

  enum CommandType : std::int32_t {
    kPlay = 0,
    kStop = 1,
    kAddNote = 2,
    kRemoveNoteAt = 3,
    kRemoveNote = 4,
    kClearNotes = 5,
    kSetLoopLength = 6,
    kSetLooping = 7,
    kSetGrooveTimingAmount = 8,
    kSetGrooveVelocityAmount = 9,
    kSetNotes = 10,
  };

  // One queued command; a new record is all zeros without a note list.
  struct Event {
    std::int32_t type = 0;
    float start = 0.0f;
    float length = 0.0f;
    std::int32_t pitch = 0;
    float velocity = 0.0f;
    std::int32_t channel = 0;
    double value = 0.0;
    std::unique_ptr<NoteList> notes;
    std::uint16_t nextNoteId = 0;
    float tolerance = 0.0f;
  };

  struct GrooveRecord {
    Instruments::MidiSequencer::GrooveAndStrengths groove;
    float timingAmount = 0.0f;
    float velocityAmount = 0.0f;
  };

  static constexpr std::int32_t kCommandQueueCapacity = 4096;
  static constexpr std::int32_t kGrooveQueueCapacity = 8;
  static constexpr double kReleasePeriodMs = 100.0;

  MidiSequencerProcessor() : MidiSequencerProcessor(8.0) {}
  explicit MidiSequencerProcessor(double loopLengthInBeats);
  // Stops the release timer before anything it reads goes away.
  ~MidiSequencerProcessor() override;

  void prepare(const PreparationSettings&) override {}
  void reset() override {}
  // Applies the queued commands and grooves, then, while the transport
  // plays, writes the sequencer's events into the output block.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return 0; }
  int getNumOutputChannels() override { return 0; }
  std::string getName() override { return "MidiSequencer"; }
  Parameters& getParameters() override { return parameters; }
  // Reads the sequencer directly: not while a block is processed.
  std::vector<std::uint8_t> getState() override;
  // Queues the state's notes; they replace the sequence at the next block.
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  // One control thread at a time. A command posted to a full queue is lost.
  void play();
  void stop();
  void addNote(float start, float length, int pitch, float velocity, int channel);
  void removeNoteAt(float start, int pitch, int channel, float tolerance);
  void removeNote(int id);
  void clearNotes();
  void setLoopLength(double beats);
  void setLooping(bool looping);
  void setGrooveTimingAmount(float amount);
  void setGrooveVelocityAmount(float amount);
  void setNotes(const NoteList& notes, std::uint16_t nextNoteId);
  // The note-ons of the list become the groove's steps.
  void setGroove(const std::vector<Core::MidiEvent>& events, std::int32_t subdivision,
                 float timingAmount, float velocityAmount);

  NoteList getNotes() const { return sequencer->getNotes(); }
  bool notesChanged() { return sequencer->consumeNotesChanged(); }
  // From the copies: the beat position, within the loop while looping.
  double getPlayheadBeats() const;

 private:
  void post(std::unique_ptr<Event> event);
  void apply(Event& event);

  Core::SpscFifo<std::unique_ptr<Event>> commandQueue;
  // As large as the command queue, so every applied record can be handed
  // to the timer thread instead of being freed on the audio thread.
  Core::SpscFifo<std::unique_ptr<Event>> releaseQueue;
  Core::Timer releaseTimer;
  Core::SpscFifo<GrooveRecord> grooveQueue;
  copyable_atomic<double> beatPosition{0.0};
  copyable_atomic<bool> looping{true};
  copyable_atomic<double> loopLengthInBeats;
  Parameters parameters;
  std::unique_ptr<Instruments::MidiSequencer::IMidiSequencer> sequencer;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
