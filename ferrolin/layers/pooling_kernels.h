// The window loops shared by the pooling layers and the streaming pooling
// layer: each output cell reduces the input cells of its window (padding
// never contributes) by maximum or by average, over NHWC data of int8,
// int16 or float. A window holding no input cell writes 0.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {

// Where the windows lie: window (oh, ow) starts at oh x stride_h - top,
// ow x stride_w - left, and reaches kernel rows and columns from there.
struct PoolGeometry {
  std::int32_t kernel_h = 0, kernel_w = 0;
  std::int32_t stride_h = 0, stride_w = 0;
  std::int32_t top = 0, left = 0;
  std::int32_t n = 0, in_h = 0, in_w = 0, channels = 0;
  std::int32_t out_h = 0, out_w = 0;
};

// The input cells [*start, *end) of window o along one axis (empty when the
// window starts past the input).
inline void PoolSpan(std::int32_t o, std::int32_t stride, std::int32_t pad, std::int32_t kernel,
                     std::int32_t in, std::int32_t* start, std::int32_t* end) {
  const std::int64_t s = static_cast<std::int64_t>(o) * stride - pad;
  const std::int64_t e = std::min<std::int64_t>(s + kernel, in);
  const std::int64_t s0 = std::max<std::int64_t>(s, 0);
  *start = static_cast<std::int32_t>(std::min<std::int64_t>(s0, in));
  *end = static_cast<std::int32_t>(std::max<std::int64_t>(e, *start));
}

// Channels reduced at once; the per-channel order of the sums (window rows
// outer, columns inner, ascending) is kept.
constexpr std::int32_t kPoolChannelBlock = 64;

// For every output cell of every batch item and each block of channels,
// reduces the window's input cells into acc (their maximum, starting from
// `lowest`, or their sum, in float) and calls finish(dst, acc, cn, count)
// with dst the block's first output. A window of no input cell writes 0.
template <typename In, typename Out, class Finish>
void PoolWindows(const PoolGeometry& g, const In* in, Out* out, bool max, float lowest,
                 Finish finish) {
  const std::int64_t c = g.channels;
  const std::int64_t in_item = static_cast<std::int64_t>(g.in_h) * g.in_w * c;
  const std::int64_t out_item = static_cast<std::int64_t>(g.out_h) * g.out_w * c;
  for (std::int32_t n = 0; n < g.n; ++n) {
    const In* src = in + n * in_item;
    for (std::int32_t oh = 0; oh < g.out_h; ++oh) {
      std::int32_t hs, he;
      PoolSpan(oh, g.stride_h, g.top, g.kernel_h, g.in_h, &hs, &he);
      for (std::int32_t ow = 0; ow < g.out_w; ++ow) {
        std::int32_t ws, we;
        PoolSpan(ow, g.stride_w, g.left, g.kernel_w, g.in_w, &ws, &we);
        Out* dst = out + n * out_item + (static_cast<std::int64_t>(oh) * g.out_w + ow) * c;
        const std::int32_t count = (he - hs) * (we - ws);
        if (count <= 0) {
          std::fill(dst, dst + c, Out{0});
          continue;
        }
        for (std::int32_t c0 = 0; c0 < g.channels; c0 += kPoolChannelBlock) {
          const std::int32_t cn = std::min(kPoolChannelBlock, g.channels - c0);
          float acc[kPoolChannelBlock];
          std::fill(acc, acc + cn, max ? lowest : 0.0f);
          for (std::int32_t h = hs; h < he; ++h) {
            for (std::int32_t w = ws; w < we; ++w) {
              const In* p = src + (static_cast<std::int64_t>(h) * g.in_w + w) * c + c0;
              if (max) {
                for (std::int32_t k = 0; k < cn; ++k) {
                  const float v = static_cast<float>(p[k]);
                  acc[k] = v > acc[k] ? v : acc[k];
                }
              } else {
                for (std::int32_t k = 0; k < cn; ++k) acc[k] += static_cast<float>(p[k]);
              }
            }
          }
          finish(dst + c0, acc, cn, count);
        }
      }
    }
  }
}

// Float output. "MAX" gives max_scale x the window's largest value, "AVE"
// (sum x ave_scale) / count.
template <typename In>
void PoolToFloat(const PoolGeometry& g, const In* in, float* out, bool max, float max_scale,
                 float ave_scale) {
  PoolWindows(g, in, out, max, std::numeric_limits<float>::lowest(),
              [&](float* dst, const float* acc, std::int32_t cn, std::int32_t count) {
                const float divisor = static_cast<float>(count);
                for (std::int32_t k = 0; k < cn; ++k) {
                  dst[k] = max ? max_scale * acc[k] : acc[k] * ave_scale / divisor;
                }
              });
}

// The largest power of two not above d (d > 0).
inline std::int32_t PowerOfTwoFloor(std::int32_t d) {
  std::int32_t p = 1;
  while (p <= d / 2) p *= 2;
  return p;
}

// A window maximum moved by `shift` fraction bits. Int8 rounds half up,
// int16 adds the half-step and truncates; both saturate to the fixed range
// before narrowing.
template <typename T>
T ShiftPooledMax(T v, std::int32_t shift) {
  if constexpr (sizeof(T) == 1) {
    return WriteFixed<T>(static_cast<float>(v) * Pow2(shift));
  } else {
    const float r = shift < 0 ? Pow2(-shift - 1) : 0.0f;
    const float f = (static_cast<float>(v) + r) * Pow2(shift);
    if (std::isnan(f)) return 0;
    const float clamped =
        std::min(std::max(f, static_cast<float>(kFixedMin<T>)), static_cast<float>(kFixedMax<T>));
    return static_cast<T>(std::trunc(clamped));
  }
}

// Int8 or int16 in and out, moving fraction lengths by `shift`. "AVE"
// divides by the count of input cells, or, when `global`, by the largest
// power of two not above it.
template <typename T>
void PoolFixed(const PoolGeometry& g, const T* in, T* out, bool max, std::int32_t shift,
               bool global) {
  const float scale = Pow2(shift);
  PoolWindows(g, in, out, max, static_cast<float>(std::numeric_limits<T>::lowest()),
              [&](T* dst, const float* acc, std::int32_t cn, std::int32_t count) {
                const float divisor = static_cast<float>(global ? PowerOfTwoFloor(count) : count);
                for (std::int32_t k = 0; k < cn; ++k) {
                  if (max) {
                    const T m = static_cast<T>(acc[k]);
                    dst[k] = shift == 0 ? m : ShiftPooledMax<T>(m, shift);
                  } else {
                    const float v = shift == 0 ? acc[k] / divisor : scale * acc[k] / divisor;
                    dst[k] = WriteFixed<T>(v);
                  }
                }
              });
}

}  // namespace ferrolin
