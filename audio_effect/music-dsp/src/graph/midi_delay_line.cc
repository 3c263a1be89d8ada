/*
 * Delays MIDI events by a set number of samples, using a ring that holds them until due.
 */
#include "music_dsp/graph/midi_delay_line.h"

#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

MidiDelayLine::MidiDelayLine(int length_) { setLength(length_); }

void MidiDelayLine::setLength(int samples) {
  if (samples < 0) throw std::invalid_argument("MidiDelayLine cannot have negative length");
  length = samples;
}

void MidiDelayLine::process(const Core::MidiEventBuffer& input, Core::MidiEventBuffer& output,
                            int n) {
  // The whole input is queued before anything is emitted, so events from this block are already
  // considered for this block.
  for (const auto& event : input) ring.push(event, length);
  ring.emitDue(n, [&output](const Core::MidiEvent& event) { output.addEvent(event); });
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
