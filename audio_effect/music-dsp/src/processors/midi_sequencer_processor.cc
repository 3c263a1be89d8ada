/*
 * Plays a looping note sequence as MIDI while the transport runs, and takes edits from other
 * threads through queues. Each control method packs its edit into an Event and posts it; process
 * pops the events, applies them to the sequencer and only then generates output. Applied events
 * move on to releaseQueue, which releaseTimer empties, so process does not free them itself.
 * Grooves travel by value in a queue of their own. The beat position, loop length and looping flag
 * are also kept outside the sequencer, so getPlayheadBeats can answer without touching it.
 */
#include "music_dsp/processors/midi_sequencer_processor.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/state_migration_registry.h"
#include "music_dsp/core/state_transforms.h"
#include "music_dsp/core/version.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

namespace Sequencing = Instruments::MidiSequencer;

MidiSequencerProcessor::MidiSequencerProcessor(double loopLengthInBeats_)
    : commandQueue(kCommandQueueCapacity),
      releaseQueue(kCommandQueueCapacity),
      releaseTimer([this] {
        std::unique_ptr<Event> retired;
        while (releaseQueue.pop(retired)) retired.reset();
      }),
      grooveQueue(kGrooveQueueCapacity),
      loopLengthInBeats(loopLengthInBeats_),
      sequencer(std::make_unique<Sequencing::MidiSequencer>(loopLengthInBeats_)) {
  // The timer starts in the constructor body, when the queue its callback drains and the other
  // members are already built.
  releaseTimer.start(kReleasePeriodMs);
}

// The callback captures this, so the timer has to stop before the members are destroyed.
MidiSequencerProcessor::~MidiSequencerProcessor() { releaseTimer.stop(); }

void MidiSequencerProcessor::process(const Core::Block&, Core::Block& output) {
  beatPosition.store(output.context.beat_position);
  output.clear();

  // Applied records go to the timer thread to be freed. While the release
  // queue is full the remaining commands wait for a later block.
  std::unique_ptr<Event> held;
  // Room in the release queue is checked before the pop. In the other order, a popped event with
  // nowhere to go would be freed on this thread.
  while (!releaseQueue.full() && commandQueue.pop(held)) {
    if (held) apply(*held);
    releaseQueue.push(std::move(held));
  }

  // Grooves are applied after the commands popped in this block, whatever order the callers posted
  // them in.
  GrooveRecord record;
  while (grooveQueue.pop(record)) {
    sequencer->setGroove(record.groove, record.timingAmount, record.velocityAmount);
  }

  // Edits above are applied even while the transport is stopped, so they are in place when it
  // starts again. Only the note output waits for it.
  if (output.context.is_playing) sequencer->process(output);
}

// The type decides which fields count: commands with a single number use value, while note
// commands use the named fields. An unknown type is ignored.
void MidiSequencerProcessor::apply(Event& event) {
  switch (event.type) {
    case kPlay: sequencer->start(); break;
    case kStop: sequencer->stop(); break;
    case kAddNote:
      sequencer->addNote(event.start, event.length, event.pitch, event.velocity, event.channel);
      break;
    case kRemoveNoteAt:
      sequencer->removeNote(event.start, event.pitch, event.channel, event.tolerance);
      break;
    case kRemoveNote: {
      // Ids are 16-bit; a value that no id can hold matches nothing.
      if (std::isfinite(event.value) && std::fabs(event.value) < 2.0e9) {
        sequencer->removeNoteById(static_cast<int>(event.value));
      }
      break;
    }
    case kClearNotes: sequencer->clearNotes(); break;
    case kSetLoopLength: sequencer->setLengthInBeats(event.value); break;
    case kSetLooping: sequencer->setLooping(event.value != 0.0); break;
    case kSetGrooveTimingAmount:
      sequencer->setGrooveTimingAmount(static_cast<float>(event.value));
      break;
    case kSetGrooveVelocityAmount:
      sequencer->setGrooveVelocityAmount(static_cast<float>(event.value));
      break;
    case kSetNotes:
      // The event still owns the list after this call, so the list is freed along with it by the
      // timer.
      if (event.notes) sequencer->setNotes(*event.notes, event.nextNoteId);
      break;
    default: break;
  }
}

void MidiSequencerProcessor::post(std::unique_ptr<Event> event) {
  commandQueue.push(std::move(event));
}

namespace {
// The allocation happens on the caller's thread, and process receives a finished record.
std::unique_ptr<MidiSequencerProcessor::Event> command(std::int32_t type, double value = 0.0) {
  auto event = std::make_unique<MidiSequencerProcessor::Event>();
  event->type = type;
  event->value = value;
  return event;
}
}  // namespace

void MidiSequencerProcessor::play() { post(command(kPlay)); }
void MidiSequencerProcessor::stop() { post(command(kStop)); }

void MidiSequencerProcessor::addNote(float start, float length, int pitch, float velocity,
                                     int channel) {
  auto event = command(kAddNote);
  event->start = start;
  event->length = length;
  event->pitch = pitch;
  event->velocity = velocity;
  event->channel = channel;
  post(std::move(event));
}

void MidiSequencerProcessor::removeNoteAt(float start, int pitch, int channel, float tolerance) {
  auto event = command(kRemoveNoteAt);
  event->start = start;
  event->pitch = pitch;
  event->channel = channel;
  event->tolerance = tolerance;
  post(std::move(event));
}

// Every 32-bit id fits a double exactly, so the cast back in apply returns the same id.
void MidiSequencerProcessor::removeNote(int id) { post(command(kRemoveNote, id)); }
void MidiSequencerProcessor::clearNotes() { post(command(kClearNotes)); }

void MidiSequencerProcessor::setLoopLength(double beats) {
  // The stored copy changes at once for getPlayheadBeats, while the sequencer takes the new length
  // when process next applies its commands.
  loopLengthInBeats.store(beats);
  post(command(kSetLoopLength, beats));
}

void MidiSequencerProcessor::setLooping(bool isLooping) {
  looping.store(isLooping);
  post(command(kSetLooping, isLooping ? 1.0 : 0.0));
}

void MidiSequencerProcessor::setGrooveTimingAmount(float amount) {
  post(command(kSetGrooveTimingAmount, amount));
}

void MidiSequencerProcessor::setGrooveVelocityAmount(float amount) {
  post(command(kSetGrooveVelocityAmount, amount));
}

void MidiSequencerProcessor::setNotes(const NoteList& notes, std::uint16_t nextNoteId) {
  auto event = command(kSetNotes);
  // The notes are copied into a list of fixed capacity, and those beyond kNoteCapacity are left
  // out.
  event->notes = std::make_unique<NoteList>(Sequencing::kNoteCapacity);
  for (const auto& note : notes) {
    if (!event->notes->push_back(note)) break;
  }
  event->nextNoteId = nextNoteId;
  post(std::move(event));
}

void MidiSequencerProcessor::setGroove(const std::vector<Core::MidiEvent>& events,
                                       std::int32_t subdivision, float timingAmount,
                                       float velocityAmount) {
  GrooveRecord record;
  // The groove is worked out here on the caller's thread, so process only has to hand over the
  // result.
  record.groove = Sequencing::grooveFromMidiEvents(events, subdivision);
  record.timingAmount = timingAmount;
  record.velocityAmount = velocityAmount;
  grooveQueue.push(record);
}

double MidiSequencerProcessor::getPlayheadBeats() const {
  const double beats = beatPosition.load();
  // With a loop of 4 beats, a position of 9.5 reads as 1.5 when looping and as 9.5 when not.
  return looping.load() ? std::fmod(beats, loopLengthInBeats.load()) : beats;
}

std::vector<std::uint8_t> MidiSequencerProcessor::getState() {
  // The notes come from the sequencer itself, so an edit still waiting in commandQueue is not part
  // of the state yet.
  auto state = parseJsonText(
      Sequencing::midiNotesToJson(sequencer->getNotes(), sequencer->getNextNoteId()));
  state["version"] = Version::getVersionString();
  const std::string text = dumpJson(state);
  return {text.begin(), text.end()};
}

// Everything is read and checked before anything is posted, so a false return leaves the sequence
// as it was. A true return means the notes are queued, and they are heard from once process
// applies them.
bool MidiSequencerProcessor::setState(std::vector<std::uint8_t> state) {
  try {
    StateMigrationRegistry migrations;
    migrations.addMigration("13.0.0", Core::StateTransforms::updateNonParametersFormatToV13());
    const std::string migrated = migrations.migrate(std::string(state.begin(), state.end()));
    const auto json = parseJsonText(migrated);
    if (!json.is_object()) return false;
    auto notes = Sequencing::midiNotesFromJson(migrated);
    // A missing key makes at throw, which the catch below turns into false.
    const auto& next = json.at("next_note_id");
    if (!next.is_number()) return false;
    const double nextId = next.get<double>();
    // The id must fit 16 bits without change: 65535 passes, while 65536 and 12.5 fail. The negated
    // form also rejects NaN, for which every comparison is false.
    if (!(nextId >= 0.0 && nextId <= 65535.0 && std::floor(nextId) == nextId)) return false;

    auto event = command(kSetNotes);
    event->notes = std::move(notes);
    event->nextNoteId = static_cast<std::uint16_t>(nextId);
    post(std::move(event));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
