/*
 * Evaluates a piecewise linear curve through a sorted set of points, holding the end values
 * outside their range. The points are given directly or spread evenly over a range, and both
 * constructors reject an empty set.
 */
#include "music_dsp/dsp/linearly_interpolating_map.h"

#include <cmath>
#include <iterator>
#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

double lerp(double a, double b, double t) { return a + t * (b - a); }

LinearlyInterpolatingMap::Points spread(const std::vector<double>& values,
                                        std::pair<double, double> range) {
  LinearlyInterpolatingMap::Points points;
  const std::size_t m = values.size();
  // A single value has no spacing, and m - 1 would divide by zero, so it sits at the start of the
  // range.
  if (m == 1) {
    points.emplace(range.first, values.front());
    return points;
  }
  for (std::size_t k = 0; k < m; ++k) {
    // Both ends are included: three values over 0 to 10 land on 0, 5 and 10.
    const double fraction = static_cast<double>(k) / static_cast<double>(m - 1);
    points.emplace(range.first + fraction * (range.second - range.first), values[k]);
  }
  return points;
}

}  // namespace

LinearlyInterpolatingMap::LinearlyInterpolatingMap(Points points_) : points(std::move(points_)) {
  // evaluate relies on at least one point when it takes the first and last.
  if (points.empty()) {
    throw std::invalid_argument("Can't construct LinearlyInterpolatingMap from zero points");
  }
}

LinearlyInterpolatingMap::LinearlyInterpolatingMap(const std::vector<double>& values,
                                                   std::pair<double, double> range)
    : LinearlyInterpolatingMap(spread(values, range)) {}

double LinearlyInterpolatingMap::evaluate(double x) const {
  // A NaN would pass every comparison below and reach the neighbour search
  // with no point below it.
  if (std::isnan(x)) return x;
  const auto first = points.begin();
  const auto last = std::prev(points.end());
  if (x <= first->first) return first->second;
  if (x >= last->first) return last->second;
  // x now lies strictly between the end points, so a neighbour exists on either side.
  const auto above = points.upper_bound(x);
  const auto below = std::prev(above);
  if (below->first == x) return below->second;
  // Between (2, 10) and (4, 20), x = 2.5 gives t = 0.25 and a result of 12.5.
  const double t = (x - below->first) / (above->first - below->first);
  return lerp(below->second, above->second, t);
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
