/*
 * Keeps one parameter's points in time order and reads the curve between them by linear
 * interpolation. Both ways of adding a point go through isInOrder, and the searches in getValueAt
 * and getPointsInRange depend on the order it keeps.
 */
#include "music_dsp/core/parameter_value_queue.h"

#include <algorithm>
#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace Core {

// A second point at the last point's time is accepted if its value differs, which makes a step in
// the curve; an exact repeat is refused.
bool ParameterValueQueue::isInOrder(const Point& point) const {
  if (points.empty()) return true;
  const Point& last = points.back();
  const bool repeatsLast = last.time == point.time && last.value == point.value;
  return !repeatsLast && !(last.time > point.time);
}

bool ParameterValueQueue::addPoint(const Point& point) {
  if (points.full() || !isInOrder(point)) return false;
  return points.push_back(point);
}

bool ParameterValueQueue::addPointGrowing(const Point& point) {
  // The order is checked before growing, so a refused point never enlarges the storage.
  if (!isInOrder(point)) return false;
  if (points.full()) points.growCapacity();
  return points.push_back(point);
}

// Before the first point the first value holds, after the last point the last value. Between (0,
// 0.0) and (2, 1.0), t = 0.5 gives u = 0.25 and the value 0.25.
float ParameterValueQueue::getValueAt(double t) const {
  if (points.empty()) {
    throw std::out_of_range("ParameterValueQueue::getValueAt: the queue holds no points");
  }
  const auto first = points.begin();
  const auto end = points.end();
  // lo: the last point at or before t (the first point when none is).
  auto lo = first;
  for (auto it = end - 1; it != first; --it) {
    if (it->time <= t) {
      lo = it;
      break;
    }
  }
  // hi: the first point at or after t.
  auto hi = std::find_if(first, end, [t](const Point& p) { return p.time >= t; });
  // At a step exactly at t, hi finds the earlier point and lo the later one; moving hi up to lo
  // makes the later value win.
  if (hi != end && hi < lo) hi = lo;
  if (hi == end || hi == lo) return lo->value;
  const double span = hi->time - lo->time;
  const double u = span == 0.0 ? 1.0 : (t - lo->time) / span;
  return static_cast<float>(lo->value + u * static_cast<double>(hi->value - lo->value));
}

std::pair<ParameterValueQueue::Points::const_iterator, ParameterValueQueue::Points::const_iterator>
ParameterValueQueue::getPointsInRange(double start, double end) const {
  const auto first = std::find_if(points.begin(), points.end(),
                                  [start](const Point& p) { return p.time >= start; });
  auto last =
      std::find_if(points.begin(), points.end(), [end](const Point& p) { return p.time > end; });
  // An end before the start would put last ahead of first, and a loop over the pair would run past
  // it; this makes the range empty.
  if (last < first) last = first;
  return {first, last};
}

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
