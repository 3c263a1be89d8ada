/*
 * Runs the reshaping, slicing, reducing and softmax-like operators on blobs stored channel-last
 * while keeping the element order of NCHW. Kernels whose result may have a different shape
 * translate through the flat NCHW index, which stays the same across a reshape or a dropped axis;
 * the others walk storage directly. Each kernel takes its sizes from the blobs it is given, so the
 * caller must have shaped the top, and any scratch, beforehand. The templates are instantiated at
 * the end for int8, int16 and float.
 */
#include "ferrolin/layers/onnx_op1_axis_kernels.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "ferrolin/core/blob.h"
#include "ferrolin/layers/onnx_op1_kernels.h"

namespace ferrolin {
namespace op1 {

using kivocore::span;

namespace {

// Storage position of (n, c, h, w) in a blob of extents e.
inline std::int64_t At(const Extents& e, std::int64_t n, std::int64_t c, std::int64_t h,
                       std::int64_t w) {
  return ((n * e.h + h) * e.w + w) * e.c + c;
}

// Storage position in `to` of the element whose flat NCHW index is `flat`.
inline std::int64_t FlatToStorage(std::int64_t flat, const Extents& to) {
  // Peels off w, h and c in turn, leaving n. With c=2, h=2, w=3, flat 7 gives w=1, h=0, c=1, n=0,
  // which is storage position 3. The extents of `to` must be non-zero, as they are divisors.
  const std::int64_t w = flat % to.w;
  flat /= to.w;
  const std::int64_t h = flat % to.h;
  flat /= to.h;
  const std::int64_t c = flat % to.c;
  const std::int64_t n = flat / to.c;
  return At(to, n, c, h, w);
}

// The flat NCHW index, with w fastest; FlatToStorage undoes it, possibly under other extents of
// the same count.
inline std::int64_t Flat(const Extents& e, std::int64_t n, std::int64_t c, std::int64_t h,
                         std::int64_t w) {
  return ((n * e.c + c) * e.h + h) * e.w + w;
}

// Room for at least `count` elements; a null buffer passes only when nothing is needed.
bool Holds(const Blob& b, std::int64_t count) {
  return b.Count() >= count && (count == 0 || b.Data() != nullptr);
}

// The stride of an axis in storage.
std::int64_t AxisStride(const Extents& e, std::int32_t axis) {
  // For n=2, c=3, h=4, w=5 the strides of axes 0 to 3 are 60, 1, 15 and 3.
  switch (axis) {
    case 0: return std::int64_t{e.h} * e.w * e.c;
    case 1: return 1;
    case 2: return std::int64_t{e.w} * e.c;
    default: return e.c;
  }
}

// The bottom's extents with the listed axes at 1.
Extents Reduced(const Extents& e, const std::vector<std::int32_t>& axes) {
  // Repeated axes have no further effect, those outside 0-3 are skipped, and an empty list reduces
  // nothing.
  Extents r = e;
  for (std::int32_t a : axes) {
    if (a >= 0 && a <= 3) r[a] = 1;
  }
  return r;
}

// Integer types go through Store, which truncates toward zero and keeps the low bits.
template <typename T>
T FromFloat(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    return Store<T>(v);
  }
}

// Works on k elements spaced `stride` apart. Subtracting the maximum m keeps the exponents of
// finite input at or below zero, so exp cannot overflow.
template <typename T>
void SliceSoftmax(const T* x, T* y, std::int64_t k, std::int64_t stride, bool log) {
  float m = -std::numeric_limits<float>::infinity();
  for (std::int64_t i = 0; i < k; ++i) {
    const float v = static_cast<float>(x[i * stride]);
    if (!(m > v)) m = v;
  }
  // Subtracting log(s) directly, rather than taking the log of a finished softmax, keeps a finite
  // result for elements whose exp underflows to 0.
  if (log) {
    float s = 0.0f;
    for (std::int64_t i = 0; i < k; ++i) s = s + std::exp(static_cast<float>(x[i * stride]) - m);
    const float ls = std::log(s);
    for (std::int64_t i = 0; i < k; ++i) {
      y[i * stride] = FromFloat<T>((static_cast<float>(x[i * stride]) - m) - ls);
    }
    return;
  }
  float s = 0.0f;
  for (std::int64_t i = 0; i < k; ++i) {
    // The exponential is stored as T before it is summed, so for integers just the elements equal
    // to the maximum survive as 1. The slice 3, 5, 1 gives 0, 1, 0; with a tie, 3, 5, 5 stores 0,
    // 1, 1, sums to 2, and each 1/2 truncates to 0.
    const T e = FromFloat<T>(std::exp(static_cast<float>(x[i * stride]) - m));
    y[i * stride] = e;
    s = s + static_cast<float>(e);
  }
  for (std::int64_t i = 0; i < k; ++i) y[i * stride] = FromFloat<T>(static_cast<float>(y[i * stride]) / s);
}

// Index of the first largest (or smallest) element of a slice.
template <typename T>
std::int64_t SliceArg(const T* x, std::int64_t k, std::int64_t stride, bool max) {
  // Reads the first element unconditionally, so k must be at least 1; AxisKernel returns early on
  // empty blobs.
  T best = x[0];
  std::int64_t index = 0;
  for (std::int64_t i = 1; i < k; ++i) {
    const T v = x[i * stride];
    // The strict comparison keeps the first of equal elements: the maximum of 4, 7, 7 is at index
    // 1.
    if (max ? best < v : v < best) {
      best = v;
      index = i;
    }
  }
  return index;
}

}  // namespace

// Visits dst in its storage order, so `out` simply counts up, and looks up where each flat index
// lies in src. From c=2, w=2 to c=4, w=1 (n and h at 1), the source positions read are 0, 2, 1, 3.
// The buffers must be distinct, since elements change places.
template <typename T>
void RelayoutByNchwOrder(span<const T> src, span<T> dst, const Extents& from, const Extents& to) {
  std::int64_t out = 0;
  for (std::int64_t n = 0; n < to.n; ++n) {
    for (std::int64_t h = 0; h < to.h; ++h) {
      for (std::int64_t w = 0; w < to.w; ++w) {
        for (std::int64_t c = 0; c < to.c; ++c) {
          dst[static_cast<size_t>(out++)] =
              src[static_cast<size_t>(FlatToStorage(Flat(to, n, c, h, w), from))];
        }
      }
    }
  }
}

template <typename T>
Status ReshapeKernel(const Blob& bottom, Blob* top) {
  const Extents from = ExtentsOf(bottom);
  const Extents to = ExtentsOf(*top);
  const std::int64_t count = from.Count();
  // A missing buffer is reported as a size mismatch too.
  if (to.Count() != count || !Holds(bottom, count) || !Holds(*top, count)) return kSizeMismatch;
  if (count == 0) return kOk;
  RelayoutByNchwOrder<T>(span<const T>(bottom.DataAs<T>(), static_cast<size_t>(count)),
                         span<T>(top->DataAs<T>(), static_cast<size_t>(count)), from, to);
  return kOk;
}

template <typename T>
Status CropKernel(const Blob& bottom, const CropRanges& ranges, Blob* top) {
  const Extents e = ExtentsOf(bottom);
  std::int64_t start[4], end[4], step[4];
  for (int a = 0; a < 4; ++a) {
    const std::vector<std::int32_t>& r = ranges[a];
    // A range whose length is not exactly 3 selects the whole axis. The end is clamped to the
    // extent, so {1, 9, 2} on an extent of 5 picks 1 and 3.
    start[a] = r.size() == 3 ? r[0] : 0;
    end[a] = r.size() == 3 ? std::min<std::int64_t>(r[1], e[a]) : e[a];
    step[a] = r.size() == 3 ? r[2] : 1;
    // A step below 1 would keep the loops from advancing, and a negative start would read before
    // the blob.
    if (start[a] < 0 || step[a] < 1) return kSizeMismatch;
  }
  if (!Holds(bottom, e.Count())) return kMemoryMissing;
  const T* x = bottom.DataAs<T>();
  T* y = top->DataAs<T>();
  const std::int64_t room = top->Count();
  std::int64_t out = 0;
  for (std::int64_t n = start[0]; n < end[0]; n += step[0]) {
    for (std::int64_t h = start[2]; h < end[2]; h += step[2]) {
      for (std::int64_t w = start[3]; w < end[3]; w += step[3]) {
        for (std::int64_t c = start[1]; c < end[1]; c += step[1]) {
          // Room is tested per element, so a top that is too small is filled before the error is
          // returned. A larger one keeps its tail untouched.
          if (out >= room) return kSizeMismatch;
          y[out++] = x[At(e, n, c, h, w)];
        }
      }
    }
  }
  return kOk;
}

template <typename T>
Status TileKernel(const Blob& bottom, Blob* top) {
  const Extents from = ExtentsOf(bottom);
  const Extents to = ExtentsOf(*top);
  if (to.Count() == 0) return kOk;
  // An empty bottom cannot fill a non-empty top, and its zero extent would be the divisor of a
  // modulo below.
  if (from.Count() == 0 || !Holds(bottom, from.Count()) || !Holds(*top, to.Count())) {
    return kSizeMismatch;
  }
  const T* x = bottom.DataAs<T>();
  T* y = top->DataAs<T>();
  std::int64_t out = 0;
  for (std::int64_t n = 0; n < to.n; ++n) {
    for (std::int64_t h = 0; h < to.h; ++h) {
      for (std::int64_t w = 0; w < to.w; ++w) {
        for (std::int64_t c = 0; c < to.c; ++c) {
          // The repeat count follows from the top's extents and need not be whole: an extent of 2
          // tiled to 5 reads 0, 1, 0, 1, 0.
          y[out++] = x[At(from, n % from.n, c % from.c, h % from.h, w % from.w)];
        }
      }
    }
  }
  return kOk;
}

template <typename T>
Status AxisKernel(AxisOp op, const Blob& bottom, std::int32_t axis, Blob* top) {
  if (axis < 0 || axis > 3) return kTypeMismatch;
  const Extents e = ExtentsOf(bottom);
  const Extents to = ExtentsOf(*top);
  const bool arg = op == AxisOp::kArgMax || op == AxisOp::kArgMin;
  // With the axis at 1, the loops below visit each slice once, at its first element.
  Extents r = e;
  r[axis] = 1;
  const std::int64_t count = e.Count();
  if (count == 0) return kOk;
  // ArgMax and ArgMin need exactly one top element per slice, because the flat index is mapped
  // through the top's own extents. The other operators write at the bottom's positions, so room
  // for the bottom's count is enough.
  if (!Holds(bottom, count) || !Holds(*top, arg ? r.Count() : count) ||
      (arg && to.Count() != r.Count())) {
    return kSizeMismatch;
  }
  const std::int64_t k = e[axis];
  const std::int64_t stride = AxisStride(e, axis);
  const T* x = bottom.DataAs<T>();
  T* y = top->DataAs<T>();
  for (std::int64_t n = 0; n < r.n; ++n) {
    for (std::int64_t h = 0; h < r.h; ++h) {
      for (std::int64_t w = 0; w < r.w; ++w) {
        for (std::int64_t c = 0; c < r.c; ++c) {
          // The slice's elements lie at base + i * stride. For c=3, h=2, w=2 along h, the stride
          // is 6 and the bases are 0 to 5.
          const std::int64_t base = At(e, n, c, h, w);
          switch (op) {
            case AxisOp::kArgMax:
            case AxisOp::kArgMin: {
              const std::int64_t index = SliceArg(x + base, k, stride, op == AxisOp::kArgMax);
              // Each result lands at its NCHW place in the top, axis kept or dropped.
              y[FlatToStorage(Flat(r, n, c, h, w), to)] = FromFloat<T>(static_cast<float>(index));
              break;
            }
            case AxisOp::kHardmax: {
              const std::int64_t index = SliceArg(x + base, k, stride, true);
              for (std::int64_t i = 0; i < k; ++i) y[base + i * stride] = i == index ? T{1} : T{0};
              break;
            }
            case AxisOp::kSoftmax:
            case AxisOp::kLogSoftmax:
              SliceSoftmax(x + base, y + base, k, stride, op == AxisOp::kLogSoftmax);
              break;
          }
        }
      }
    }
  }
  return kOk;
}

template <typename T>
Status ReduceKernel(bool mean, const Blob& bottom, const std::vector<std::int32_t>& axes,
                    std::int32_t keep_dims, Blob* scratch, Blob* top) {
  const Extents e = ExtentsOf(bottom);
  const Extents r = Reduced(e, axes);
  const Extents to = ExtentsOf(*top);
  // With the axes kept, results go straight into the top in the storage order of r; otherwise they
  // collect in the scratch and are relaid at the end.
  Blob* dest = keep_dims != 0 ? top : scratch;
  if (dest == nullptr || to.Count() != r.Count() || !Holds(bottom, e.Count()) ||
      !Holds(*dest, r.Count()) || !Holds(*top, r.Count())) {
    return kSizeMismatch;
  }
  if (r.Count() == 0) return kOk;
  // The number of elements to add along each axis: the full extent where it is reduced, 1
  // elsewhere. The empty case has returned already, so no divisor is zero.
  const std::int64_t span_of[4] = {e.n / r.n, e.c / r.c, e.h / r.h, e.w / r.w};
  const T* x = bottom.DataAs<T>();
  T* d = dest->DataAs<T>();
  std::int64_t out = 0;
  using Sum = std::conditional_t<std::is_same_v<T, float>, float, std::int64_t>;
  for (std::int64_t n = 0; n < r.n; ++n) {
    for (std::int64_t h = 0; h < r.h; ++h) {
      for (std::int64_t w = 0; w < r.w; ++w) {
        for (std::int64_t c = 0; c < r.c; ++c) {
          Sum sum = 0;
          std::int64_t count = 0;
          for (std::int64_t i0 = 0; i0 < span_of[0]; ++i0) {
            for (std::int64_t i2 = 0; i2 < span_of[2]; ++i2) {
              for (std::int64_t i3 = 0; i3 < span_of[3]; ++i3) {
                for (std::int64_t i1 = 0; i1 < span_of[1]; ++i1) {
                  // On a reduced axis the outer index stays 0 and the inner one moves; on a kept
                  // axis it is the other way round.
                  sum += static_cast<Sum>(x[At(e, n + i0, c + i1, h + i2, w + i3)]);
                  ++count;
                }
              }
            }
          }
          if constexpr (std::is_same_v<T, float>) {
            d[out++] = mean ? sum / static_cast<float>(count) : sum;
          } else {
            // Integer division truncates toward zero, so a sum of -7 over 2 elements gives -3. An
            // int8 sum of 300 is then stored as 44, its low 8 bits.
            const std::int64_t v = mean ? sum / count : sum;
            d[out++] = LowBits<T>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
          }
        }
      }
    }
  }
  // Dropping an axis shifts the later ones, which changes the storage order. Reducing c of (2, 3,
  // 4, 5) leaves (2, 1, 4, 5); in a top of (2, 4, 5, 1) the former h lies along c, the fastest
  // axis.
  if (dest != top) {
    RelayoutByNchwOrder<T>(span<const T>(d, static_cast<size_t>(r.Count())),
                           span<T>(top->DataAs<T>(), static_cast<size_t>(r.Count())), r, to);
  }
  return kOk;
}

template <typename T>
Status ReduceSumBackward(const Blob& grad, const std::vector<std::int32_t>& axes,
                         const Blob& bottom, Blob* bottom_diff) {
  const Extents e = ExtentsOf(bottom);
  const Extents r = Reduced(e, axes);
  const Extents g = ExtentsOf(grad);
  // All three blobs are accessed as T or sized by the bottom, whose values are not read; it
  // supplies the type and extents.
  if (grad.DataType() != bottom.DataType() || bottom_diff->DataType() != bottom.DataType() ||
      g.Count() != r.Count() || !Holds(grad, r.Count()) || !Holds(*bottom_diff, e.Count())) {
    return kSizeMismatch;
  }
  const T* gv = grad.DataAs<T>();
  T* dv = bottom_diff->DataAs<T>();
  for (std::int64_t n = 0; n < e.n; ++n) {
    for (std::int64_t h = 0; h < e.h; ++h) {
      for (std::int64_t w = 0; w < e.w; ++w) {
        for (std::int64_t c = 0; c < e.c; ++c) {
          // Summed axes collapse to coordinate 0, so each position finds the sum it went into. The
          // flat index holds whether the gradient kept those axes or dropped them.
          const std::int64_t flat = Flat(r, r.n == 1 ? 0 : n, r.c == 1 ? 0 : c,
                                         r.h == 1 ? 0 : h, r.w == 1 ? 0 : w);
          // Assigns rather than accumulates: with three channels summed, a gradient of 0.5 puts
          // 0.5 in each of them.
          dv[At(e, n, c, h, w)] = gv[FlatToStorage(flat, g)];
        }
      }
    }
  }
  return kOk;
}

// The template bodies are visible just in this source file, so callers elsewhere link against
// these explicit instances. Supporting another element type takes another line below.
#define FERROLIN_OP1_AXIS_KERNELS(T)                                                              \
  template void RelayoutByNchwOrder<T>(span<const T>, span<T>, const Extents&, const Extents&);  \
  template Status ReshapeKernel<T>(const Blob&, Blob*);                                           \
  template Status CropKernel<T>(const Blob&, const CropRanges&, Blob*);                           \
  template Status TileKernel<T>(const Blob&, Blob*);                                              \
  template Status AxisKernel<T>(AxisOp, const Blob&, std::int32_t, Blob*);                        \
  template Status ReduceKernel<T>(bool, const Blob&, const std::vector<std::int32_t>&,            \
                                  std::int32_t, Blob*, Blob*);                                    \
  template Status ReduceSumBackward<T>(const Blob&, const std::vector<std::int32_t>&, const Blob&, \
                                       Blob*);

FERROLIN_OP1_AXIS_KERNELS(std::int8_t)
FERROLIN_OP1_AXIS_KERNELS(std::int16_t)
FERROLIN_OP1_AXIS_KERNELS(float)

#undef FERROLIN_OP1_AXIS_KERNELS

}  // namespace op1
}  // namespace ferrolin
