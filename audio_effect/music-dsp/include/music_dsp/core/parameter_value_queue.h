// The automation points of one parameter within a block, in non-decreasing
// time order, with the interpolated value at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "music_dsp/core/fixed_capacity_vector.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

class ParameterValueQueue {
 public:
  struct Point {
    double time = 0.0;
    float value = 0.0f;
  };
  using Points = FixedCapacityVector<Point>;

  static constexpr std::size_t kDefaultCapacity = 2048;
  // The capacity of each queue of a block.
  static constexpr std::size_t kBlockCapacity = 64;

  ParameterValueQueue() : ParameterValueQueue(kDefaultCapacity) {}
  explicit ParameterValueQueue(std::size_t capacity) : points(capacity) {}

  // False, and nothing changes, when full, or when the point repeats the last
  // point exactly or lies before it.
  bool addPoint(const Point& point);
  // The same order test; grows the points when full. Allocates: loading code.
  bool addPointGrowing(const Point& point);
  // The index stays.
  void clear() { points.clear(); }

  // Linear interpolation between the points around t, holding the first
  // value before the first point and the last value after the last. Throws
  // std::out_of_range for a queue without points.
  float getValueAt(double t) const;
  // The points with start <= time <= end.
  std::pair<Points::const_iterator, Points::const_iterator> getPointsInRange(double start,
                                                                             double end) const;

  // -1 in a slot that was never used.
  std::int32_t parameter_index = -1;
  Points points;

 private:
  bool isInOrder(const Point& point) const;
};

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
