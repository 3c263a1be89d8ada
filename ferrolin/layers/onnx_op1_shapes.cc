/*
 * Computes the extents an operator's output will have, from the bottom's extents plus a target,
 * repeats, crop entries or axes. ReadIntegers and ReadTarget turn a tensor into plain integers for
 * the rules that follow. Each rule works on local copies and writes its results only on success,
 * so a refused request leaves the caller's output as it was. Axis numbers follow n, c, h, w, while
 * targets are stored as n, h, w, c, and code here converts between the two.
 */
#include "ferrolin/layers/onnx_op1_shapes.h"

#include <algorithm>
#include <cmath>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/layers/onnx_op1_kernels.h"

namespace ferrolin {
namespace op1 {

namespace {

// Sizes are tested at 4 bytes per element, the widest of the supported types, so a shape that
// passes also fits as int8 or int16.
bool FitsBlob(const Extents& e) {
  return e.n >= 0 && e.c >= 0 && e.h >= 0 && e.w >= 0 &&
         Blob::ShapeBytes(e.n, e.h, e.w, e.c, 4) >= 0;
}

}  // namespace

Extents ExtentsOf(const Blob& blob) {
  Extents e;
  e.n = blob.Num();
  e.c = blob.Channel();
  e.h = blob.Height();
  e.w = blob.Width();
  e.dims = blob.NumDims();
  return e;
}

std::vector<std::int64_t> ReadIntegers(const Blob& tensor) {
  std::vector<std::int64_t> out;
  const std::int32_t k = tensor.Count();
  if (tensor.Data() == nullptr) return out;
  for (std::int32_t i = 0; i < k; ++i) {
    switch (tensor.DataType()) {
      case 1: out.push_back(tensor.DataAs<std::int8_t>()[i]); break;
      case 2: out.push_back(tensor.DataAs<std::int16_t>()[i]); break;
      case 4: {
        // Limits are applied before the cast because converting a double outside the int64 range
        // is undefined. A huge positive value becomes -1, which CropRule reads as the end of the
        // axis.
        const double v = tensor.DataAs<float>()[i];
        if (std::isnan(v)) return {};  // no integer stands for it: the caller refuses
        // Ends such as 9.2e18 stand for "to the end of the axis".
        out.push_back(v > 1e18 ? -1 : (v < -1e18 ? INT64_MIN / 2 : static_cast<std::int64_t>(v)));
        break;
      }
      default: return {};
    }
  }
  return out;
}

// A tensor of 1, 3, 224, 224 becomes n 1, h 224, w 224, c 3. A tensor of 2, 8 becomes n 2, h 1, w
// 1, c 8 with num_dims 2.
Status ReadTarget(const Blob& tensor, Target* target) {
  const std::vector<std::int64_t> v = ReadIntegers(tensor);
  if (v.empty() || v.size() > 4) return kSizeMismatch;
  auto narrow = [](std::int64_t x) {
    return x > INT32_MAX || x < INT32_MIN ? std::int32_t{-2} : static_cast<std::int32_t>(x);
  };
  // The tensor is in axis order n, c, h, w; the target keeps n, h, w, c.
  target->nhwc = {narrow(v[0]), v.size() > 2 ? narrow(v[2]) : 1, v.size() > 3 ? narrow(v[3]) : 1,
                  v.size() > 1 ? narrow(v[1]) : 1};
  target->num_dims = static_cast<std::int32_t>(v.size());
  return kOk;
}

namespace {

// Sets the axes beyond the dimension count to 1, dropping w first, then h, then c. They must not
// stay 0, which ReshapeRule would take as a request to copy the bottom's extent.
void TrailingExtents(Target* t) {
  if (t->num_dims < 4) t->nhwc[2] = 1;
  if (t->num_dims < 3) t->nhwc[1] = 1;
  if (t->num_dims < 2) t->nhwc[3] = 1;
}

}  // namespace

// For a bottom of n 2, h 4, w 4, c 8 and a target of 0, 1, 1, -1, the 0 copies n = 2 and the rest
// multiply to 2, so the channel becomes 256 / 2 = 128.
Status ReshapeRule(const Extents& bottom, Target target, Extents* out) {
  if (target.num_dims < 1 || target.num_dims > 4) return kSizeMismatch;
  TrailingExtents(&target);
  const std::int32_t from[4] = {bottom.n, bottom.h, bottom.w, bottom.c};
  std::int64_t v[4];
  int negative = -1;
  for (int i = 0; i < 4; ++i) {
    const std::int32_t t = target.nhwc[i];
    if (t > 0) {
      v[i] = t;
    } else if (t == 0) {
      v[i] = from[i];
    } else {
      if (negative >= 0) return kSizeMismatch;
      negative = i;
      // The 1 keeps the unknown extent out of the product below.
      v[i] = 1;
    }
  }
  const std::int64_t count = bottom.Count();
  auto refuse = [&] {
    NoteFailure("the %lld elements cannot take the shape %d %d %d %d (n, h, w, c)",
                static_cast<long long>(count), target.nhwc[0], target.nhwc[1], target.nhwc[2],
                target.nhwc[3]);
    return kSizeMismatch;
  };
  if (negative >= 0) {
    const std::int64_t rest = CheckedProduct({v[0], v[1], v[2], v[3]});
    // A copied extent of 0 makes the product 0, so this test must come before the division.
    if (rest <= 0 || count % rest != 0) return refuse();
    v[negative] = count / rest;
  }
  if (CheckedProduct({v[0], v[1], v[2], v[3]}) != count) return refuse();
  Extents e;
  e.n = static_cast<std::int32_t>(v[0]);
  e.h = static_cast<std::int32_t>(v[1]);
  e.w = static_cast<std::int32_t>(v[2]);
  e.c = static_cast<std::int32_t>(v[3]);
  e.dims = target.num_dims;
  if (!FitsBlob(e)) return kSizeMismatch;
  *out = e;
  return kOk;
}

Status TileRule(const Extents& bottom, Target repeats, Extents* out) {
  if (repeats.num_dims < 1 || repeats.num_dims > 4) return kSizeMismatch;
  TrailingExtents(&repeats);
  for (std::int32_t r : repeats.nhwc) {
    if (r < 1) return kSizeMismatch;
  }
  // Multiplied in 64 bits, so that 70000 * 70000 = 4900000000 is seen to exceed the limit and does
  // not wrap.
  const std::int64_t n = std::int64_t{bottom.n} * repeats.nhwc[0];
  const std::int64_t h = std::int64_t{bottom.h} * repeats.nhwc[1];
  const std::int64_t w = std::int64_t{bottom.w} * repeats.nhwc[2];
  const std::int64_t c = std::int64_t{bottom.c} * repeats.nhwc[3];
  if (n > INT32_MAX || h > INT32_MAX || w > INT32_MAX || c > INT32_MAX) return kSizeMismatch;
  Extents e;
  e.n = static_cast<std::int32_t>(n);
  e.h = static_cast<std::int32_t>(h);
  e.w = static_cast<std::int32_t>(w);
  e.c = static_cast<std::int32_t>(c);
  e.dims = repeats.num_dims;
  if (!FitsBlob(e)) return kSizeMismatch;
  *out = e;
  return kOk;
}

Status CropRule(const Extents& bottom, const std::vector<CropEntry>& entries, CropRanges* ranges,
                Extents* out) {
  // An axis without an entry keeps an empty range and its full extent. A non-empty range also
  // marks an axis as already taken.
  CropRanges r;
  Extents e = bottom;
  for (const CropEntry& entry : entries) {
    if (entry.axis < 0 || entry.axis > 3) return kTypeMismatch;
    if (entry.step == 0) return kSizeMismatch;
    if (!r[entry.axis].empty()) continue;
    const std::int64_t extent = bottom[entry.axis];
    // Ends are clipped here as the kernel clips them, so no tail of the
    // top is left unwritten.
    const std::int64_t end = entry.end < 0 || entry.end > extent ? extent : entry.end;
    const std::int64_t start = entry.start;
    if (start < 0 || start >= end || entry.step < 0 || entry.step > INT32_MAX) {
      return kSizeMismatch;
    }
    r[entry.axis] = {static_cast<std::int32_t>(start), static_cast<std::int32_t>(end),
                     static_cast<std::int32_t>(entry.step)};
    // Counts the indices visited: start 1, end 8 and step 3 give (8 - 1 - 1) / 3 + 1 = 3, namely
    // 1, 4 and 7. The checks above keep the numerator from going negative.
    e[entry.axis] = static_cast<std::int32_t>((end - start - 1) / entry.step + 1);
  }
  *ranges = r;
  *out = e;
  return kOk;
}

Status ArgRule(const Extents& bottom, std::int32_t axis, std::int32_t keep_dims, Extents* out) {
  if (axis < 0 || axis > 3) return kTypeMismatch;
  Extents e = bottom;
  // With extents 2, 3, 4, 5 in axis order and axis 1, dropping shifts the later axes down to 2, 4,
  // 5, 1; otherwise the result is 2, 1, 4, 5.
  if (keep_dims > 0) {
    for (int a = axis; a < 3; ++a) e[a] = bottom[a + 1];
    e[3] = 1;
  } else {
    e[axis] = 1;
  }
  *out = e;
  return kOk;
}

Status ReduceRule(const Extents& bottom, const std::vector<std::int32_t>& axes,
                  std::int32_t keep_dims, Extents* out) {
  if (keep_dims != 0 && keep_dims != 1) return kSizeMismatch;
  if (static_cast<std::int32_t>(axes.size()) > bottom.dims) return kSizeMismatch;
  bool listed[4] = {false, false, false, false};
  for (std::int32_t a : axes) {
    // A repeated axis would be subtracted twice from the dimension count below.
    if (a < 0 || a > 3 || listed[a]) return kSizeMismatch;
    listed[a] = true;
  }
  Extents e;
  if (keep_dims == 1) {
    e = bottom;
    for (int a = 0; a < 4; ++a) {
      if (listed[a]) e[a] = 1;
    }
  } else {
    // Packs the surviving axes to the front and leaves the others at 1: extents 2, 3, 4, 5 reduced
    // over axes 1 and 3 give 2, 4, 1, 1 with two dimensions.
    int next = 0;
    for (int a = 0; a < 4; ++a) {
      if (!listed[a]) e[next++] = bottom[a];
    }
    e.dims = bottom.dims - static_cast<std::int32_t>(axes.size());
    // Reducing over all dimensions still leaves a one-dimensional blob.
    if (e.dims < 1) e.dims = 1;
  }
  *out = e;
  return kOk;
}

}  // namespace op1
}  // namespace ferrolin
