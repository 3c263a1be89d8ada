// Feeds arbitrary bytes to the state readers of the parameter-change
// transform processor (its transform lists) and the MIDI channel filter,
// then runs a block of events and changes built from the same bytes through
// both. Each must answer false or process, never crash; an accepted
// transform table writes a state that reads back to itself, and the filter
// never passes an event outside the 16 channels. (The clip reader behind
// the Source processor's state has a target of its own.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "music_dsp/processors/midi_channel_filter_processor.h"
#include "music_dsp/processors/parameter_change_transform_processor.h"

namespace {

using namespace Quillmar::MusicDSP;

// Events and change points read as raw records from the bytes.
Core::Block blockFrom(const std::uint8_t* data, std::size_t size) {
  Core::Block block(0, 0);
  block.context.num_samples = 512;
  std::size_t at = 0;
  while (at + 12 <= size) {
    double time = 0.0;
    std::memcpy(&time, data + at, sizeof time);
    if (data[at + 8] & 1) {
      block.midi.addEvent({time, static_cast<std::uint8_t>((data[at + 9] & 0xF0) | 0x80), data[at + 10],
                           data[at + 11], 64});
    } else {
      block.parameter_changes.addParameterChange(
          {data[at + 9] % 24, time, static_cast<float>(data[at + 10]) / 200.0f});
    }
    at += 12;
  }
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);

  Processors::ParameterChangeTransformProcessor transform;
  if (transform.setState(bytes)) {
    const auto written = transform.getState();
    Processors::ParameterChangeTransformProcessor copy;
    if (!copy.setState(written) || copy.getState() != written) __builtin_trap();
  }

  Processors::MidiChannelFilterProcessor filter;
  (void)filter.setState(bytes);
  filter.prepare({48000.0, 512});

  const Core::Block input = blockFrom(data, size);
  Core::Block output(0, 0);
  transform.process(input, output);
  output.clear();
  filter.process(input, output);
  for (const auto& event : output.midi) {
    if (event.channel >= 16) __builtin_trap();
  }
  return 0;
}
