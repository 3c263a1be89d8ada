// The parameter changes of a block: at most one queue of points per parameter
// index, queues in order of first use, all queue slots built at construction.
#pragma once

#include <cstddef>
#include <cstdint>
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

  // Builds the queue slots anew for the changes of parameters 0 to
  // indexLimit - 1 only: one slot per index (at most kBlockCapacity), none
  // in use; from then on a change of any other index is refused, so the
  // slots never run out before every one of those parameters has its queue.
  // Allocates: prepare steps only.
  void sizeForParameters(std::int32_t indexLimit);
  // -1 while any index is taken.
  std::int32_t getIndexLimit() const { return indexLimit; }

  // Appends the change's point to its parameter's queue, taking a free queue
  // slot for a parameter not seen yet. False when no slot is free, the index
  // is outside the limit, or the queue refuses the point.
  bool addParameterChange(const ParameterChange& change);
  // The same, growing the queue slots and the points when full. Allocates:
  // loading code only.
  bool addParameterChangeGrowing(const ParameterChange& change);
  // Empties every queue in use, then releases all queue slots.
  void clear();

 private:
  bool takesIndex(std::int32_t index) const {
    return indexLimit < 0 || (index >= 0 && index < indexLimit);
  }

  std::int32_t indexLimit = -1;
};

std::ostream& operator<<(std::ostream& stream, const ParameterChanges& changes);

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
