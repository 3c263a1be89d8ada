// The parameter changes of a block: at most one queue of points per parameter
// index, queues in order of first use, all queue slots built at construction.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "music_dsp/core/fixed_capacity_vector.h"
#include "music_dsp/core/parameter_change.h"
#include "music_dsp/core/parameter_value_queue.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

class ParameterChanges : public FixedCapacityVector<ParameterValueQueue> {
 public:
  // The number of queues of a block; each holds ParameterValueQueue::kBlockCapacity points.
  static constexpr std::size_t kBlockCapacity = 512;

  explicit ParameterChanges(std::size_t capacity);
  // Adds each change in list order with addParameterChange.
  ParameterChanges(std::size_t capacity, const std::vector<ParameterChange>& changes);

  // Appends the change's point to its parameter's queue, taking a free queue
  // slot for a parameter not seen yet. False when no slot is free or the
  // queue refuses the point.
  bool addParameterChange(const ParameterChange& change);
  // The same, growing the queue slots and the points when full. Allocates:
  // loading code only.
  bool addParameterChangeGrowing(const ParameterChange& change);
  // Empties every queue in use, then releases all queue slots.
  void clear();
};

std::ostream& operator<<(std::ostream& stream, const ParameterChanges& changes);

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
