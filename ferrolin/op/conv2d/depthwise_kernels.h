// Depthwise convolution kernels: each channel convolved with its own
// filter, NHWC. The general loop (one image per call) is the plain form; the
// row kernels compute its bits vectorised across channels, for any shape.
#pragma once

#include <cstdint>

namespace ferrolin {

// Weights: one C-vector per tap, taps row-major. Per channel: 0, then
// + x * w over the taps inside the input, then + bias; ReLU makes values
// below 0 zero (NaN and -0 pass).
void forward_depthwise_conv2d_float(const float* bottom, float* top, const float* weights,
                                    const float* bias, std::int32_t out_h, std::int32_t out_w,
                                    std::int32_t in_h, std::int32_t in_w, std::int32_t c,
                                    std::int32_t pad_top, std::int32_t pad_left,
                                    std::int32_t kernel_h, std::int32_t kernel_w,
                                    std::int32_t stride_h, std::int32_t stride_w,
                                    std::int32_t dilation_h, std::int32_t dilation_w,
                                    std::int32_t relu);

// One call's operands for the row kernels: images of in_h x in_w x c in,
// out_h x out_w x c out, weights and bias as for the general loop.
struct DepthwiseShape {
  const float* bottom;
  float* top;
  const float* weights;
  const float* bias;
  std::int32_t out_h, out_w, in_h, in_w, c;
  std::int32_t pad_top, pad_left, kernel_h, kernel_w, stride_h, stride_w, dilation_h, dilation_w;
  std::int32_t relu;
};

// Output rows [row_begin, row_end) counted over every image (row r is row
// r % out_h of image r / out_h): any kernel, stride, dilation, padding and
// channel count, vectorised across channels, the general loop's bits. The
// AVX form may only run when CpuHasAvxFma() holds; without x86 vectors both
// names run the general loop's steps one lane at a time.
void depthwise_conv2d_rows_float_sse(const DepthwiseShape& shape, std::int32_t row_begin,
                                     std::int32_t row_end);
void depthwise_conv2d_rows_float_avx(const DepthwiseShape& shape, std::int32_t row_begin,
                                     std::int32_t row_end);
// The same on 16 lanes; may only run when CpuHasAvx512() holds.
void depthwise_conv2d_rows_float_avx512(const DepthwiseShape& shape, std::int32_t row_begin,
                                        std::int32_t row_end);

}  // namespace ferrolin
