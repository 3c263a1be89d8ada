/*
 * Filters MIDI events by channel, with one on/off parameter per channel whose changes take effect
 * partway through a block. process copies the input events into workingEvents and slots a marker
 * in at the time of each parameter change, then walks the merged list: an ordinary event is
 * forwarded if channelMask allows its channel, and a marker brings the parameters and the mask up
 * to date. heldNotes remembers the forwarded notes that still sound, so a channel that is switched
 * off gets its note-offs. prepare sizes the working buffer for the block length and then resets
 * the mask and held notes.
 */
#include "music_dsp/processors/midi_channel_filter_processor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "music_dsp/dsp/future.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;

bool isMarker(const Core::MidiEvent& event) {
  return event.channel == MidiChannelFilterProcessor::kMarkerChannel;
}

}  // namespace

MidiChannelFilterProcessor::MidiChannelFilterProcessor()
    : MidiChannelFilterProcessor(std::bitset<kNumChannels>().set()) {}

// The parameters are created with a default of on and then set from the mask, so the mask gives
// the starting values and not the defaults. The buffer is sized for a zero block length, which
// lets process run before prepare.
MidiChannelFilterProcessor::MidiChannelFilterProcessor(std::bitset<kNumChannels> mask)
    : channelMask(mask), workingEvents(0) {
  for (int i = 0; i < kNumChannels; ++i) {
    appendBoolParameter(parameters, "Channel #" + std::to_string(i + 1) + " Active", true);
  }
  for (int i = 0; i < kNumChannels; ++i) parameters[i].setPlainValue(static_cast<bool>(channelMask[i]));
  sizeWorkingEvents(0);
}

// Every input event, and a marker for each whole sample that holds a
// parameter-change point: markers in one sample re-read the same values, so
// all but the first of them change nothing.
void MidiChannelFilterProcessor::sizeWorkingEvents(int maximumBlockLength) {
  // A block length of 512 asks for at least 513 marker slots, one for each whole sample time from
  // 0 to 512. A negative length counts as 0.
  const std::size_t capacity =
      Core::MidiEventBuffer::kBlockCapacity +
      std::max<std::size_t>(Core::MidiEventBuffer::kBlockCapacity,
                            static_cast<std::size_t>(std::max(0, maximumBlockLength)) + 1);
  // The buffer only grows. Replacing it loses its contents, which process refills on each call.
  if (workingEvents.capacity() < capacity) workingEvents = Core::MidiEventBuffer(capacity);
}

void MidiChannelFilterProcessor::prepare(const PreparationSettings& settings) {
  sizeWorkingEvents(settings.maximum_block_length);
  reset();
}

void MidiChannelFilterProcessor::reset() {
  // The mask is copied from the parameters here, so values loaded by setState reach the filter at
  // the next reset. Held notes are forgotten without note-offs, as there is no output to write
  // them to.
  for (int i = 0; i < kNumChannels; ++i) channelMask[i] = parameters[i].getBoolValue();
  for (auto& notes : heldNotes) notes.allNotesOff();
}

void MidiChannelFilterProcessor::insertMarker(double time) {
  if (!std::isfinite(time)) return;
  // After every event at or before its time, so events at the same time
  // come first.
  std::size_t position = workingEvents.size();
  auto events = workingEvents.begin();
  while (position > 0 && events[position - 1].time > time) --position;
  // With a marker at 10.2 directly before it, a marker for 10.7 is skipped. If a note lies between
  // them at 10.5, the second marker is still inserted.
  if (position > 0 && isMarker(events[position - 1]) &&
      std::trunc(events[position - 1].time) == std::trunc(time)) {
    return;
  }
  if (workingEvents.full()) return;
  workingEvents.takeNextFreeSlot();
  events = workingEvents.begin();
  // The new slot is last, so events move up one place from the back, each copied before it is
  // overwritten.
  for (std::size_t i = workingEvents.size() - 1; i > position; --i) events[i] = events[i - 1];
  events[position] = {time, kNoteOff, kMarkerChannel, 0, 0};
}

// The backward scan in insertMarker relies on the copied events being in time order.
void MidiChannelFilterProcessor::copyEventsWithMarkers(const Core::Block& input) {
  workingEvents.clear();
  for (const Core::MidiEvent& event : input.midi) {
    if (!workingEvents.push_back(event)) break;
  }
  for (const Core::ParameterValueQueue& queue : input.parameter_changes) {
    for (const Core::ParameterValueQueue::Point& point : queue.points) insertMarker(point.time);
  }
}

void MidiChannelFilterProcessor::applyMarker(const Core::Block& input, double time,
                                             Core::Block& output) {
  if (!std::isfinite(time)) return;
  const double t = std::trunc(time);
  bool changed = false;
  for (const Core::ParameterValueQueue& queue : input.parameter_changes) {
    const std::int32_t index = queue.parameter_index;
    if (index < 0 || index >= kNumChannels || queue.points.empty()) continue;
    Parameter& parameter = parameters[static_cast<std::size_t>(index)];
    parameter.setNormalisedValue(clampValue(queue.getValueAt(t), 0.0f, 1.0f));
    const bool on = parameter.getBoolValue();
    // The switch is read back from the parameter, so the mask and the saved state agree.
    if (on != channelMask[static_cast<std::size_t>(index)]) {
      channelMask[static_cast<std::size_t>(index)] = on;
      changed = true;
    }
  }
  if (!changed) return;
  // Channels that were already off are visited too, but they hold no notes: their list was emptied
  // when they went off and process records none for them.
  for (int channel = 0; channel < kNumChannels; ++channel) {
    if (channelMask[static_cast<std::size_t>(channel)]) continue;
    auto& notes = heldNotes[static_cast<std::size_t>(channel)];
    const auto [first, last] = notes.heldNotesRange();
    for (auto note = first; note != last; ++note) {
      output.midi.push_back({time, kNoteOff, static_cast<std::uint8_t>(channel),
                             static_cast<std::uint8_t>(*note), 0});
    }
    notes.allNotesOff();
  }
}

void MidiChannelFilterProcessor::process(const Core::Block& input, Core::Block& output) {
  output.audio.clear();
  copyEventsWithMarkers(input);
  for (const Core::MidiEvent& event : workingEvents) {
    if (isMarker(event)) {
      applyMarker(input, event.time, output);
      continue;
    }
    // Not a MIDI channel: dropped rather than failing in mid-block.
    if (event.channel > kMarkerChannel) continue;
    if (!channelMask[event.channel]) continue;
    // Only forwarded notes are recorded, so the note-offs sent at a marker belong to notes the
    // output has seen. Events of other types pass through unrecorded.
    auto& notes = heldNotes[event.channel];
    if (event.type == kNoteOn) {
      notes.noteOn(event.data1, static_cast<float>(event.data2) / 127.0f);
    } else if (event.type == kNoteOff) {
      notes.noteOff(event.data1);
    }
    output.midi.push_back(event);
  }
}

std::vector<std::uint8_t> MidiChannelFilterProcessor::getState() {
  return writeProcessorStateBytes(parameters);
}

bool MidiChannelFilterProcessor::setState(std::vector<std::uint8_t> state) {
  return readProcessorState(state, parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
