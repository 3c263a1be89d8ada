// The output shapes of the single-input operator layer's shape operators:
// reshape (static or from a shape tensor), tile, crop, shape, the arg and
// reduce operators. Each rule answers 2 or 4, with no shape, for a target
// that no valid blob can have.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ferrolin/core/status.h"

namespace ferrolin {

class Blob;

namespace op1 {

// Extents in axis order n, c, h, w, and the dimension count.
struct Extents {
  std::int32_t n = 1, c = 1, h = 1, w = 1;
  std::int32_t dims = 4;
  std::int32_t operator[](int axis) const { return axis == 0 ? n : axis == 1 ? c : axis == 2 ? h : w; }
  std::int32_t& operator[](int axis) { return axis == 0 ? n : axis == 1 ? c : axis == 2 ? h : w; }
  std::int64_t Count() const { return std::int64_t{n} * c * h * w; }
};

Extents ExtentsOf(const Blob& blob);

// Four values (n, h, w, c) and the count given.
struct Target {
  std::array<std::int32_t, 4> nhwc = {1, 1, 1, 1};
  std::int32_t num_dims = 4;
};

// The first four values of a tensor in axis order n, c, h, w, read in the
// tensor's own data type (floats truncated toward zero). 4 for an empty
// tensor or one of more than four values.
Status ReadTarget(const Blob& tensor, Target* target);
// The integer values of a tensor, as ReadTarget reads them.
std::vector<std::int64_t> ReadIntegers(const Blob& tensor);

// 0 entries take the bottom's extent, one negative entry is inferred. 4 for
// more than one negative entry, a dimension count outside 1-4 or a count
// that differs from the bottom's.
Status ReshapeRule(const Extents& bottom, Target target, Extents* out);
// 4 for repeats below 1 or a result beyond a blob.
Status TileRule(const Extents& bottom, Target repeats, Extents* out);

struct CropEntry {
  std::int64_t start = 0, end = 0, step = 1;
  std::int32_t axis = 0;
};
using CropRanges = std::array<std::vector<std::int32_t>, 4>;
// The first entry of an axis counts; a negative end and an end beyond the
// extent take the extent. 2 for an axis outside 0-3, 4 for a step of 0 or
// a range that selects nothing.
Status CropRule(const Extents& bottom, const std::vector<CropEntry>& entries, CropRanges* ranges,
                Extents* out);
// keep_dims above 0 drops the axis, as the layer's line means it. 2 for an
// axis outside 0-3.
Status ArgRule(const Extents& bottom, std::int32_t axis, std::int32_t keep_dims, Extents* out);
// keep_dims 1 keeps the reduced axes at extent 1, 0 drops them. 4 for an
// axis outside 0-3, a repeated axis, more axes than dimensions or a
// keep_dims other than 0 and 1.
Status ReduceRule(const Extents& bottom, const std::vector<std::int32_t>& axes,
                  std::int32_t keep_dims, Extents* out);

}  // namespace op1
}  // namespace ferrolin
