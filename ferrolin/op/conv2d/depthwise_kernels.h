// Depthwise convolution kernels: each channel convolved with its own
// filter, NHWC, one image per call. The general loop takes any kernel,
// stride, dilation and padding; the 3x3 kernels take a 3x3 filter with one
// pixel of padding on every side and strides of 1 or 2, on blocks of 4
// (SSE) or 8 (AVX+FMA) channels, and need a top of at least 2 x 2.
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

// Every 3x3 output: SSE sums as the general loop does; AVX interior pixels
// run two fused chains (even and odd taps, the bias on the odd one), edge
// pixels one fused chain from the bias. Then (s + offset) * factor when
// `rescale`, then ReLU as max(s, 0) (NaN and -0 become +0).
void depthwise_conv2d_3x3_float_sse(const float* bottom, float* top, const float* weights,
                                    const float* bias, std::int32_t out_h, std::int32_t out_w,
                                    std::int32_t in_h, std::int32_t in_w, std::int32_t c,
                                    std::int32_t stride_h, std::int32_t stride_w,
                                    std::int32_t rescale, float offset, float factor,
                                    std::int32_t relu);
void depthwise_conv2d_3x3_float_avx(const float* bottom, float* top, const float* weights,
                                    const float* bias, std::int32_t out_h, std::int32_t out_w,
                                    std::int32_t in_h, std::int32_t in_w, std::int32_t c,
                                    std::int32_t stride_h, std::int32_t stride_w,
                                    std::int32_t rescale, float offset, float factor,
                                    std::int32_t relu);
// Scalar forms of the two, in their own summation orders (any C).
void depthwise_conv2d_3x3_float_sse_reference(const float* bottom, float* top,
                                              const float* weights, const float* bias,
                                              std::int32_t out_h, std::int32_t out_w,
                                              std::int32_t in_h, std::int32_t in_w,
                                              std::int32_t c, std::int32_t stride_h,
                                              std::int32_t stride_w, std::int32_t rescale,
                                              float offset, float factor, std::int32_t relu);
void depthwise_conv2d_3x3_float_avx_reference(const float* bottom, float* top,
                                              const float* weights, const float* bias,
                                              std::int32_t out_h, std::int32_t out_w,
                                              std::int32_t in_h, std::int32_t in_w,
                                              std::int32_t c, std::int32_t stride_h,
                                              std::int32_t stride_w, std::int32_t rescale,
                                              float offset, float factor, std::int32_t relu);

}  // namespace ferrolin
