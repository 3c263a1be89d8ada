// Feeds arbitrary bytes to the SubSynth processor's state loading (its own
// migrations, then the state reader) and plays a block after it: loading
// answers true or false, never crashes, leaves every parameter normalised,
// and the processor keeps rendering finite samples.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "music_dsp/core/block.h"
#include "music_dsp/processors/sub_synth_processor.h"

namespace {

using namespace Quillmar::MusicDSP;

constexpr int kBlock = 64;

Processors::SubSynthProcessor& processor() {
  // One processor for the run: building its wavetables per input would
  // leave no time to fuzz.
  static Processors::SubSynthProcessor* instance = [] {
    auto* p = new Processors::SubSynthProcessor();
    p->prepare({48000.0, kBlock});
    return p;
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Processors::SubSynthProcessor& synth = processor();
  const bool loaded = synth.setState(std::vector<std::uint8_t>(data, data + size));
  for (const auto& parameter : synth.getParameters()) {
    const float v = parameter.getNormalisedValue();
    if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
  }
  if (loaded && !synth.setState(synth.getState())) __builtin_trap();

  Core::Block input(0, 0), output(2, kBlock);
  input.context.num_samples = kBlock;
  input.context.tempo = 120.0;
  Core::MidiEvent on;
  on.type = 0x90;
  on.data1 = size > 0 ? static_cast<std::uint8_t>(data[0] & 0x7F) : 60;
  on.data2 = 100;
  input.midi.addEvent(on);
  synth.process(input, output);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kBlock; ++i) {
      if (!std::isfinite(output.audio.getWritePointer(c, i)[0])) __builtin_trap();
    }
  }
  synth.reset();
  return 0;
}
