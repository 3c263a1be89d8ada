#include "music_dsp/processors/stream_source_processor.h"

#include <cmath>
#include <utility>

#include "music_dsp/core/tempo_conversions.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

bool isValidGrid(double grid, double tolerance) {
  return std::isfinite(grid) && grid > 0.0 && std::isfinite(tolerance);
}

// The grid point the item plays at: the block start when it lies within the
// tolerance after the last grid point, else the next grid point (with the
// start exactly on a point, the one after it).
double quantisedTime(double start, double grid, double tolerance) {
  const double next = grid * std::floor(start / grid) + grid;
  const double previous = next - grid;
  return start < previous + tolerance ? start : next;
}

template <typename T, typename Pending>
void schedule(Core::SpscFifo<StreamSourceProcessor::QuantisedEvent<T>>& queue, Pending& pending,
              double start) {
  StreamSourceProcessor::QuantisedEvent<T> item;
  for (std::int32_t due = queue.size(); due > 0 && queue.pop(item); --due) {
    item.event.time = quantisedTime(start, item.grid_beats, item.tolerance_beats);
    pending.push_back(item.event);
  }
}

template <typename T, typename Pending>
void collect(Core::SpscFifo<T>& queue, Pending& pending) {
  T item{};
  for (std::int32_t due = queue.size(); due > 0 && queue.pop(item); --due) pending.push_back(item);
}

// Hands every pending element of [start, end) to emit at its sample offset
// and removes it; drops those before start; keeps the rest.
template <typename Pending, typename Emit>
void emitPending(Pending& pending, const Core::ProcessingContext& context, Emit&& emit) {
  if (pending.empty()) return;
  const int n = context.num_samples;
  const double start = context.beat_position;
  // Without a usable tempo and rate no beat can be placed in the block;
  // the elements wait for a block that has them.
  if (!(context.sample_rate > 0.0 && context.tempo > 0.0 && std::isfinite(context.sample_rate) &&
        std::isfinite(context.tempo) && std::isfinite(start) && n > 0)) {
    return;
  }
  const double end = start + samplesToBeats(n, context.sample_rate, context.tempo);
  for (auto it = pending.begin(); it != pending.end();) {
    // The negated test also drops an element whose time is not a number.
    if (!(it->time >= start)) {
      it = pending.erase(it);
    } else if (it->time >= end) {
      ++it;
    } else {
      auto element = *it;
      const auto offset =
          beatsToSamplesRounded(element.time - start, context.tempo, context.sample_rate);
      // Rounding a time just short of the end can give n, one past the block.
      element.time = static_cast<double>(offset < n ? offset : n - 1);
      emit(element);
      it = pending.erase(it);
    }
  }
}

}  // namespace

StreamSourceProcessor::StreamSourceProcessor(int numChannels_)
    : numChannels(numChannels_),
      immediateMidi(kQueueCapacity),
      quantisedMidi(kQueueCapacity),
      timedMidi(kQueueCapacity),
      pendingMidi(kQueueCapacity),
      immediateParameterChanges(kQueueCapacity),
      quantisedParameterChanges(kQueueCapacity),
      timedParameterChanges(kQueueCapacity),
      pendingParameterChanges(kQueueCapacity) {
  if (numChannels < 0) {
    throw std::invalid_argument("StreamSourceProcessor can't have a negative number of channels");
  }
}

void StreamSourceProcessor::prepare(const PreparationSettings& settings_) {
  settings = settings_;
  reset();
}

void StreamSourceProcessor::reset() {
  immediateMidi.drain();
  timedMidi.drain();
  immediateParameterChanges.drain();
  timedParameterChanges.drain();
  pendingMidi.clear();
  pendingParameterChanges.clear();
}

void StreamSourceProcessor::process(const Core::Block&, Core::Block& output) {
  output.midi.clear();
  output.parameter_changes.clear();
  if (!(callback && callbackWritesEveryAudioSample)) output.audio.clear();
  if (callback) callback(&output);
  const double start = output.context.beat_position;
  schedule(quantisedMidi, pendingMidi, start);
  schedule(quantisedParameterChanges, pendingParameterChanges, start);

  collect(timedMidi, pendingMidi);
  emitPending(pendingMidi, output.context,
              [&output](const Core::MidiEvent& event) { output.midi.push_back(event); });
  collect(timedParameterChanges, pendingParameterChanges);
  emitPending(pendingParameterChanges, output.context, [&output](const Core::ParameterChange& c) {
    output.parameter_changes.addParameterChange(c);
  });

  // Only what was queued when the block began is taken, so a producer that
  // keeps posting cannot hold the audio thread in this loop, and MIDI events
  // the full output buffer could not take stay queued for the next block.
  Core::MidiEvent event;
  for (std::int32_t due = immediateMidi.size(); due > 0 && !output.midi.full(); --due) {
    if (!immediateMidi.pop(event)) break;
    event.time = 0.0;
    output.midi.push_back(event);
  }
  Core::ParameterChange change;
  for (std::int32_t due = immediateParameterChanges.size(); due > 0; --due) {
    if (!immediateParameterChanges.pop(change)) break;
    change.time = 0.0;
    output.parameter_changes.addParameterChange(change);
  }
}

std::vector<std::uint8_t> StreamSourceProcessor::getState() {
  return writeProcessorStateBytes(parameters);
}

bool StreamSourceProcessor::setState(std::vector<std::uint8_t> state) {
  return readProcessorState(state, parameters);
}

bool StreamSourceProcessor::pushMidiEvent(std::uint8_t type, std::uint8_t channel,
                                          std::uint8_t data1, std::uint8_t data2) {
  return immediateMidi.push(Core::MidiEvent{0.0, type, channel, data1, data2});
}

bool StreamSourceProcessor::pushQuantisedMidiEvent(double grid_beats, std::uint8_t type,
                                                   std::uint8_t channel, std::uint8_t data1,
                                                   std::uint8_t data2, double tolerance_beats) {
  if (!isValidGrid(grid_beats, tolerance_beats)) return false;
  return quantisedMidi.push(
      {Core::MidiEvent{0.0, type, channel, data1, data2}, grid_beats, tolerance_beats});
}

bool StreamSourceProcessor::pushParameterChange(std::int32_t parameterIndex, float value) {
  return immediateParameterChanges.push(Core::ParameterChange{parameterIndex, 0.0, value});
}

bool StreamSourceProcessor::pushQuantisedParameterChange(double grid_beats,
                                                         std::int32_t parameterIndex, float value,
                                                         double tolerance_beats) {
  if (!isValidGrid(grid_beats, tolerance_beats)) return false;
  return quantisedParameterChanges.push(
      {Core::ParameterChange{parameterIndex, 0.0, value}, grid_beats, tolerance_beats});
}

bool StreamSourceProcessor::pushMidiEventAtBeat(double beatPosition, std::uint8_t type,
                                                std::uint8_t channel, std::uint8_t data1,
                                                std::uint8_t data2) {
  if (!std::isfinite(beatPosition)) return false;
  return timedMidi.push(Core::MidiEvent{beatPosition, type, channel, data1, data2});
}

bool StreamSourceProcessor::pushParameterChangeAtBeat(double beatPosition,
                                                      std::int32_t parameterIndex, float value) {
  if (!std::isfinite(beatPosition)) return false;
  return timedParameterChanges.push(Core::ParameterChange{parameterIndex, beatPosition, value});
}

void StreamSourceProcessor::setCallback(Callback callback_, bool writesEveryAudioSample) {
  callback = std::move(callback_);
  callbackWritesEveryAudioSample = writesEveryAudioSample;
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
