// Passes on the MIDI events of the channels that are switched on and drops
// the others. Each of the 16 channels has a Bool parameter whose in-block
// changes act at their exact time among the events; switching a channel off
// ends the notes it was sounding with note-offs.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/core/midi_event_buffer.h"
#include "music_dsp/instruments/midi_keyboard_state.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class MidiChannelFilterProcessor : public IProcessor {
 public:
  static constexpr int kNumChannels = 16;
  // The channel byte of the events that mark a parameter-change point among
  // a block's events.
  static constexpr std::uint8_t kMarkerChannel = 16;

  // All channels on.
  MidiChannelFilterProcessor();
  explicit MidiChannelFilterProcessor(std::bitset<kNumChannels> channelMask);

  // As reset; also sizes the working copy of the events for the block
  // length.
  void prepare(const PreparationSettings& settings) override;
  // The mask follows the parameters; no note is held any more.
  void reset() override;
  // Writes only MIDI events. An input event of channel byte 16 counts as a
  // parameter-change point; one above 16 is dropped.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return 0; }
  int getNumOutputChannels() override { return 0; }
  std::string getName() override { return "MidiChannelFilter"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
  // The mask follows at the next prepare or reset.
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  const std::bitset<kNumChannels>& getChannelMask() const { return channelMask; }

 private:
  void sizeWorkingEvents(int maximumBlockLength);
  void copyEventsWithMarkers(const Core::Block& input);
  void insertMarker(double time);
  void applyMarker(const Core::Block& input, double time, Core::Block& output);

  std::bitset<kNumChannels> channelMask;
  Parameters parameters;
  std::array<Instruments::MidiKeyboardState, kNumChannels> heldNotes;
  // The input's events with the markers inserted: the input block is
  // read-only.
  Core::MidiEventBuffer workingEvents;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
