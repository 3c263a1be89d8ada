// A piecewise-linear transfer curve over double-precision points: an input
// value maps to the output interpolated between its two neighbouring
// points, and to the first or last point's output outside their range.
#pragma once

#include <map>
#include <utility>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class LinearlyInterpolatingMap {
 public:
  using Points = std::map<double, double>;

  // Throws std::invalid_argument "Can't construct LinearlyInterpolatingMap
  // from zero points" for an empty map.
  explicit LinearlyInterpolatingMap(Points points);
  // The values spread evenly over [range.first, range.second], the first at
  // range.first; a single value becomes one point at range.first. No values
  // throws as the map form does.
  LinearlyInterpolatingMap(const std::vector<double>& values, std::pair<double, double> range);

  // A NaN input gives NaN.
  double evaluate(double x) const;
  // Never empty; keys ascending.
  const Points& getPoints() const { return points; }

 private:
  Points points;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
