// The shape and axis operators of the single-input operator layer, as free
// kernels over blobs of int8, int16 or float: the NCHW-order relayout behind
// reshape and the dropping reduce, crop, tile, ArgMax/ArgMin, Hardmax,
// Softmax, LogSoftmax, ReduceMean/ReduceSum and the ReduceSum backward step.
// Axes are numbered 0 n, 1 c, 2 h, 3 w; elements lie n, h, w, c with c
// fastest. The top's element type is the bottom's; integer results are
// truncated toward zero and keep their low 8 or 16 bits.
#pragma once

#include <cstdint>
#include <vector>

#include "common_util/span.h"
#include "ferrolin/core/status.h"
#include "ferrolin/layers/onnx_op1_shapes.h"

namespace ferrolin {

class Blob;

namespace op1 {

// Copies src (extents `from`) into dst (extents `to`, the same count) so
// every element keeps its flat index ((n x C + c) x H + h) x W + w.
template <typename T>
void RelayoutByNchwOrder(kivocore::span<const T> src, kivocore::span<T> dst, const Extents& from,
                         const Extents& to);

// The relayout from the bottom into the top; 4 when their counts differ.
template <typename T>
Status ReshapeKernel(const Blob& bottom, Blob* top);
// The elements each range selects (start, end, step per axis; an empty
// range keeps the whole axis), in storage order.
template <typename T>
Status CropKernel(const Blob& bottom, const CropRanges& ranges, Blob* top);
// top(n, h, w, c) = bottom(n mod N, h mod H, w mod W, c mod C).
template <typename T>
Status TileKernel(const Blob& bottom, Blob* top);

enum class AxisOp { kArgMax, kArgMin, kHardmax, kSoftmax, kLogSoftmax };

// One result per slice along `axis` for ArgMax/ArgMin (the first extreme
// element's index, laid into the top in NCHW order), a slice of the
// bottom's shape for the others. Softmax and LogSoftmax subtract the
// slice's maximum. 2, writing nothing, for an axis outside 0-3.
template <typename T>
Status AxisKernel(AxisOp op, const Blob& bottom, std::int32_t axis, Blob* top);

// The sum or the mean over the listed axes into the top, through `scratch`
// (shaped with the reduced axes at 1) when keep_dims is 0. Integer sums are
// taken wide; the result keeps its low bits.
template <typename T>
Status ReduceKernel(bool mean, const Blob& bottom, const std::vector<std::int32_t>& axes,
                    std::int32_t keep_dims, Blob* scratch, Blob* top);
// Stores the top's gradient at every bottom position that was summed into
// it.
template <typename T>
Status ReduceSumBackward(const Blob& grad, const std::vector<std::int32_t>& axes,
                         const Blob& bottom, Blob* bottom_diff);

}  // namespace op1
}  // namespace ferrolin
