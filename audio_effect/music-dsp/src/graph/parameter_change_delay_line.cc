/*
 * Delays parameter changes by a set number of samples: process pushes the block's input into a
 * ring, then moves what is due within n samples to the output.
 */
#include "music_dsp/graph/parameter_change_delay_line.h"

#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

ParameterChangeDelayLine::ParameterChangeDelayLine(int length_) { setLength(length_); }

void ParameterChangeDelayLine::setLength(int samples) {
  if (samples < 0) {
    throw std::invalid_argument("ParameterChangeDelayLine can't have negative length");
  }
  length = samples;
}

void ParameterChangeDelayLine::process(const Core::ParameterChanges& input,
                                       Core::ParameterChanges& output, int n) {
  for (const auto& queue : input) {
    for (const auto& point : queue.points) {
      // The length goes in with each push, so setLength itself touches no change already in the
      // ring.
      ring.push({queue.parameter_index, point.time, point.value}, length);
    }
  }
  ring.emitDue(
      n, [&output](const Core::ParameterChange& change) { output.addParameterChange(change); });
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
