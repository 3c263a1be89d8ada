/*
 * Checks a piecewise-linear map built either from explicit points or from bare values spread
 * evenly over a range. Each test constructs a map and compares evaluate with hand-computed
 * results, inside the points, beyond their ends and exactly on them. getPoints exposes the list a
 * range was turned into, so the spreading is checked apart from the interpolation. An empty input
 * has to fail in the constructor, before there is a map to evaluate.
 */
#include "music_dsp/dsp/linearly_interpolating_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

struct Case {
  LinearlyInterpolatingMap::Points points;
  double x;
  double expected;
};

TEST(LinearlyInterpolatingMap, EvaluatesBetweenAndBeyondThePoints) {
  const double inf = std::numeric_limits<double>::infinity();
  // Outside the points the end values hold, even at infinity, with no extrapolation. Inside, the
  // last case runs from 4 at -2 to -4 at 2, so x = 1 lies 3/4 of the way: 4 - 0.75 * 8 = -2.
  const Case cases[] = {
      {{{0.0, 0.0}, {1.0, 10.0}}, 0.25, 2.5},
      {{{0.0, 0.0}, {1.0, 10.0}}, -1.0, 0.0},
      {{{0.0, 0.0}, {1.0, 10.0}}, 2.0, 10.0},
      {{{0.0, 0.0}, {1.0, 10.0}}, inf, 10.0},
      {{{0.0, 0.0}, {1.0, 10.0}}, -inf, 0.0},
      {{{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.0}}, 0.5, 1.0},
      {{{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.0}}, 0.75, 0.5},
      {{{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.0}}, 1.0, 0.0},
      {{{-2.0, 4.0}, {2.0, -4.0}}, 1.0, -2.0},
  };
  for (const Case& c : cases) {
    const LinearlyInterpolatingMap map(c.points);
    EXPECT_DOUBLE_EQ(map.evaluate(c.x), c.expected) << c.x;
  }
  // Exactly on a point, with no rounding through the interpolation.
  EXPECT_EQ(LinearlyInterpolatingMap(LinearlyInterpolatingMap::Points{{0.0, 0.0}, {0.3, 0.7}, {1.0, 0.0}})
                .evaluate(0.3),
            0.7);
}

TEST(LinearlyInterpolatingMap, OnePointGivesItsValueEverywhere) {
  const LinearlyInterpolatingMap map(LinearlyInterpolatingMap::Points{{0.5, 3.0}});
  for (double x : {-1e300, -1.0, 0.0, 0.5, 0.75, 1e300}) EXPECT_EQ(map.evaluate(x), 3.0) << x;
  // NaN must come out as NaN even here, where every other x gives the constant 3.
  EXPECT_TRUE(std::isnan(map.evaluate(std::nan(""))));
}

TEST(LinearlyInterpolatingMap, ValuesSpreadOverARange) {
  const LinearlyInterpolatingMap map(std::vector<double>{0.0, 10.0, 20.0}, {0.0, 1.0});
  // Both ends of the range carry a value, so three values over [0, 1] are spaced 1 / (3 - 1) = 0.5
  // apart.
  EXPECT_EQ(map.getPoints(), (LinearlyInterpolatingMap::Points{{0.0, 0.0}, {0.5, 10.0}, {1.0, 20.0}}));
  EXPECT_DOUBLE_EQ(map.evaluate(0.25), 5.0);
  // One value is one point at the range's start, not a division by zero.
  const LinearlyInterpolatingMap single(std::vector<double>{7.0}, {2.0, 4.0});
  EXPECT_EQ(single.getPoints(), (LinearlyInterpolatingMap::Points{{2.0, 7.0}}));
  EXPECT_EQ(single.evaluate(100.0), 7.0);
}

TEST(LinearlyInterpolatingMap, ZeroPointsAreRefused) {
  const std::string text = "Can't construct LinearlyInterpolatingMap from zero points";
  for (int form = 0; form < 2; ++form) {
    try {
      if (form == 0) {
        LinearlyInterpolatingMap map(LinearlyInterpolatingMap::Points{});
      } else {
        LinearlyInterpolatingMap map(std::vector<double>{}, {0.0, 1.0});
      }
      // Reached only if the constructor returned normally. ADD_FAILURE does not leave the test, so
      // the other constructor is still tried.
      ADD_FAILURE() << "no exception, form " << form;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
