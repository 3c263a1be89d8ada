// Produces, per block, what the host streams into a graph: audio (and any
// events) from a supplier callback, then the MIDI events and parameter
// changes that other threads posted, immediately, quantised to a beat grid
// or at a beat position.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/core/event_fifos.h"
#include "music_dsp/core/fixed_capacity_vector.h"
#include "music_dsp/core/midi_event.h"
#include "music_dsp/core/midi_event_buffer.h"
#include "music_dsp/core/parameter_change.h"
#include "music_dsp/core/spsc_fifo.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class StreamSourceProcessor : public IProcessor {
 public:
  // An event to be played at the next point of a beat grid, or at once when
  // the block starts within `tolerance_beats` after a grid point. The
  // event's own time is replaced when it is scheduled.
  template <typename T>
  struct QuantisedEvent {
    T event{};
    double grid_beats = 1.0;
    double tolerance_beats = 0.0;
  };

  using Callback = std::function<void(Core::Block*)>;

  static constexpr std::int32_t kQueueCapacity = 512;

  explicit StreamSourceProcessor(int numChannels = 0);

  // Stores the settings, then resets.
  void prepare(const PreparationSettings& settings) override;
  // Empties the immediate and timed queues and the pending lists; quantised
  // items stay queued.
  void reset() override;
  // Does not read the input block. The output audio is silenced, then the
  // supplier runs (without the silencing when it writes every sample).
  void process(const Core::Block& input, Core::Block& output) override;
  bool writesEveryOutputSample() override { return true; }
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return 0; }
  int getNumOutputChannels() override { return numChannels; }
  std::string getName() override { return "StreamSource"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  // Producer side, one thread per queue. Each answers false, storing
  // nothing, when its queue is full; the quantised pushes also for a grid
  // that is not a finite number above 0 or a tolerance that is not finite,
  // and the timed pushes for a beat position that is not finite.
  bool pushMidiEvent(std::uint8_t type, std::uint8_t channel, std::uint8_t data1,
                     std::uint8_t data2);
  bool pushQuantisedMidiEvent(double grid_beats, std::uint8_t type, std::uint8_t channel,
                              std::uint8_t data1, std::uint8_t data2, double tolerance_beats);
  bool pushParameterChange(std::int32_t parameterIndex, float value);
  bool pushQuantisedParameterChange(double grid_beats, std::int32_t parameterIndex, float value,
                                    double tolerance_beats);
  bool pushMidiEventAtBeat(double beatPosition, std::uint8_t type, std::uint8_t channel,
                           std::uint8_t data1, std::uint8_t data2);
  bool pushParameterChangeAtBeat(double beatPosition, std::int32_t parameterIndex, float value);

  // Replaces the supplier; an empty function counts as none. Not safe while
  // process may run. A supplier that writes every sample of the output
  // audio says so, and the source then leaves the silencing to it.
  void setCallback(Callback callback, bool writesEveryAudioSample = false);

 private:
  template <typename T>
  using QuantisedQueue = Core::SpscFifo<QuantisedEvent<T>>;

  Parameters parameters;
  int numChannels;
  Core::MidiEventFifo immediateMidi;
  QuantisedQueue<Core::MidiEvent> quantisedMidi;
  Core::MidiEventFifo timedMidi;
  // Timed in absolute beats, in arrival order.
  Core::MidiEventBuffer pendingMidi;
  Core::ParameterChangeFifo immediateParameterChanges;
  QuantisedQueue<Core::ParameterChange> quantisedParameterChanges;
  Core::ParameterChangeFifo timedParameterChanges;
  Core::FixedCapacityVector<Core::ParameterChange> pendingParameterChanges;
  PreparationSettings settings;
  Callback callback;
  bool callbackWritesEveryAudioSample = false;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
