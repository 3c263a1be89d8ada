// Produces a connection's MIDI events delayed by a number of samples, across
// block boundaries: the latency compensation of one MIDI connection.
#pragma once

#include "music_dsp/core/midi_event.h"
#include "music_dsp/core/midi_event_buffer.h"
#include "music_dsp/graph/event_delay_ring.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class MidiDelayLine {
 public:
  // Throws std::invalid_argument for a negative length.
  explicit MidiDelayLine(int length = 0);

  // Throws std::invalid_argument for a negative length, keeping the old one.
  // Events already waiting keep their times.
  void setLength(int samples);
  int getLength() const { return length; }
  void clear() { ring.clear(); }
  // Delays every input event, then adds those due in this block of n samples
  // to the output in time order. Events beyond 2048 pending, or that the
  // output cannot take, are dropped.
  void process(const Core::MidiEventBuffer& input, Core::MidiEventBuffer& output, int n);

  int getNumPending() const { return ring.size(); }

 private:
  EventDelayRing<Core::MidiEvent> ring;
  int length = 0;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
