// Produces a connection's parameter changes delayed by a number of samples,
// across block boundaries: the latency compensation of one parameter-change
// connection.
#pragma once

#include "music_dsp/core/parameter_change.h"
#include "music_dsp/core/parameter_changes.h"
#include "music_dsp/graph/event_delay_ring.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class ParameterChangeDelayLine {
 public:
  // Throws std::invalid_argument for a negative length.
  explicit ParameterChangeDelayLine(int length = 0);

  // Throws std::invalid_argument for a negative length, keeping the old one.
  void setLength(int samples);
  int getLength() const { return length; }
  void clear() { ring.clear(); }
  // Delays every point of every input queue, then adds the changes due in
  // this block of n samples to the output. Changes beyond 2048 pending, or
  // that the output refuses, are dropped.
  void process(const Core::ParameterChanges& input, Core::ParameterChanges& output, int n);

  int getNumPending() const { return ring.size(); }

 private:
  EventDelayRing<Core::ParameterChange> ring;
  int length = 0;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
