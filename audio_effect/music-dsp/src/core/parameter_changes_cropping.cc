/*
 * Copies the part of each parameter's curve that lies in a time range into another container,
 * shifted by an offset, with the curve's value written at the range's edges so that its shape is
 * kept there. Both crop functions pass their range to copyParameterChangesWithEdges. Queues
 * without points are skipped, because getValueAt throws on them.
 */
#include "music_dsp/core/parameter_changes_cropping.h"

#include <algorithm>

#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

void add(ParameterChanges& destination, const ParameterChange& change, bool growing) {
  if (growing) {
    destination.addParameterChangeGrowing(change);
  } else {
    destination.addParameterChange(change);
  }
}

}  // namespace

// Fills the window from..to, holding the value at lo or hi where the window reaches beyond them.
// With lo 0, hi 4, from -1, to 2 and offset 1, the value at 0 is written at time 0, then the curve
// over 0..2 lands at 1..3.
void cropParameterChanges(const ParameterChanges& source, ParameterChanges& destination,
                          double lo, double hi, double from, double to, double offset) {
  // The negated test also turns away NaN limits.
  if (!(lo <= hi)) return;
  const auto addEdge = [&](double at) {
    for (const ParameterValueQueue& queue : source) {
      if (queue.points.empty()) continue;
      destination.addParameterChange(
          {queue.parameter_index, at + offset, queue.getValueAt(clampValue(at, lo, hi))});
    }
  };
  // The order from, middle, to keeps the times ascending, as the queues require.
  addEdge(from);
  if (to > lo && hi > from) {
    copyParameterChangesWithEdges(source, destination, std::max(lo, from), std::min(hi, to), offset,
                                  false);
  }
  addEdge(to);
}

void copyParameterChangesWithEdges(const ParameterChanges& source, ParameterChanges& destination,
                                   double a, double b, double offset, bool growing) {
  for (const ParameterValueQueue& queue : source) {
    if (queue.points.empty()) continue;
    const std::int32_t index = queue.parameter_index;
    add(destination, {index, a + offset, queue.getValueAt(a)}, growing);
    const auto range = queue.getPointsInRange(a, b);
    for (auto point = range.first; point != range.second; ++point) {
      add(destination, {index, point->time + offset, point->value}, growing);
    }
    add(destination, {index, b + offset, queue.getValueAt(b)}, growing);
  }
}

ParameterChanges cropParameterChangesToRange(const ParameterChanges& source, double a, double b) {
  ParameterChanges cropped(source.size());
  // The offset -a moves the range's start to 0, so cropping 2..6 gives times 0..4.
  copyParameterChangesWithEdges(source, cropped, a, b, -a, true);
  return cropped;
}

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
