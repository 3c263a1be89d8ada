/*
 * Collects parameter changes into one queue of points per parameter index, finding the queue by a
 * linear search. The plain add works within the given capacity and reports a refusal by returning
 * false, while the growing add enlarges the storage instead.
 */
#include "music_dsp/core/parameter_changes.h"

#include <algorithm>

namespace Quillmar {
namespace MusicDSP {
namespace Core {

ParameterChanges::ParameterChanges(std::size_t capacity)
    : FixedCapacityVector<ParameterValueQueue>(
          capacity, ParameterValueQueue(ParameterValueQueue::kBlockCapacity)) {}

ParameterChanges::ParameterChanges(std::size_t capacity,
                                   const std::vector<ParameterChange>& changes)
    : ParameterChanges(capacity) {
  // The results are ignored, so changes that do not fit are dropped silently.
  for (const auto& change : changes) addParameterChange(change);
}

void ParameterChanges::sizeForParameters(std::int32_t indexLimit_) {
  // A negative limit becomes 0 first; converted to an unsigned size, it would turn into a huge
  // count.
  const std::int32_t limit = std::max<std::int32_t>(0, indexLimit_);
  const std::size_t queues = std::min<std::size_t>(static_cast<std::size_t>(limit), kBlockCapacity);
  // Assigning through the base class replaces the queues alone, and whatever they held is lost.
  // indexLimit is set separately and keeps the limit before the cap of kBlockCapacity.
  static_cast<FixedCapacityVector<ParameterValueQueue>&>(*this) =
      FixedCapacityVector<ParameterValueQueue>(
          queues, ParameterValueQueue(ParameterValueQueue::kBlockCapacity));
  indexLimit = limit;
}

bool ParameterChanges::addParameterChange(const ParameterChange& change) {
  if (!takesIndex(change.parameter_index)) return false;
  const ParameterValueQueue::Point point{change.time, change.normalised_value};
  for (auto& queue : *this) {
    if (queue.parameter_index == change.parameter_index) return queue.addPoint(point);
  }
  // Being full matters only for a new parameter; one that already has a queue was handled above.
  if (full()) return false;
  auto& queue = takeNextFreeSlot();
  queue.parameter_index = change.parameter_index;
  return queue.addPoint(point);
}

bool ParameterChanges::addParameterChangeGrowing(const ParameterChange& change) {
  if (!takesIndex(change.parameter_index)) return false;
  const ParameterValueQueue::Point point{change.time, change.normalised_value};
  for (auto& queue : *this) {
    if (queue.parameter_index == change.parameter_index) return queue.addPointGrowing(point);
  }
  if (full()) growCapacity();
  auto& queue = takeNextFreeSlot();
  queue.parameter_index = change.parameter_index;
  return queue.addPointGrowing(point);
}

void ParameterChanges::clear() {
  // The queues must be emptied first: after the base class is cleared, this loop would find none
  // to visit.
  for (auto& queue : *this) queue.clear();
  FixedCapacityVector<ParameterValueQueue>::clear();
}

std::ostream& operator<<(std::ostream& stream, const ParameterChanges& changes) {
  stream << "[\n";
  for (const auto& queue : changes) {
    stream << "    {\n";
    stream << "        \"parameter_index\": " << queue.parameter_index << "\n";
    stream << "        \"points\": [\n";
    const std::size_t numPoints = queue.points.size();
    std::size_t i = 0;
    for (const auto& point : queue.points) {
      // The counter leaves out the comma after the last point. Numbers appear in the stream's
      // current precision.
      stream << "            [" << point.time << ", " << point.value
             << (++i == numPoints ? "]" : "],") << "\n";
    }
    stream << "        ]\n";
    stream << "    }\n";
  }
  return stream << "]\n";
}

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
