// The depthwise loop of every shape over a range of output rows, vectorised
// across channels. Each output is summed exactly as the general loop sums it
// (0, then + x * w over the taps inside the input in row-major order, then
// + bias, a ReLU that zeroes values below 0), with separate multiplies and
// adds, so every vector width gives the general loop's bits. Filters 3 or 5
// wide at stride and dilation 1 slide along the row in tiles of pixels where
// Ops asks for it (SlidingPixels > 0). Otherwise interior pixels go four at
// a time, sharing each weight load; pixels whose window leaves the input on
// the left or right go alone with a test per tap column. The rows of the
// window outside the input are skipped for the whole row, and the channels
// past the last whole vector take the same steps one at a time.
//
// Included by the files that build it for one instruction set; Ops gives
// the vector type and its Load, Store, Zero, Add, Mul and ReluBelowZero,
// and the sliding tile's shape (SlidingPixels, SlidingVectors) and input
// load (LoadOnce).
// It includes no standard header but <cstdint>, so a file built for
// AVX-512 compiles nothing that another file shares.
#pragma once

#include <cstdint>

#include "ferrolin/op/conv2d/depthwise_kernels.h"

// The sliding tile inlined into its row, whose loop gives it constant
// trip counts and pointers already in registers.
#if defined(__GNUC__)
#define FERROLIN_DEPTHWISE_INLINE inline __attribute__((always_inline))
#else
#define FERROLIN_DEPTHWISE_INLINE inline
#endif

namespace ferrolin {
// Internal to each including file: the files build it for different
// instruction sets, which must never be merged at link time.
namespace {
namespace depthwise_rows {

inline std::int32_t FloorDiv(std::int32_t a, std::int32_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

inline std::int32_t CeilDiv(std::int32_t a, std::int32_t b) { return -FloorDiv(-a, b); }

// Local rather than std::max and std::min: an inline function of a standard
// header, built here for a wider instruction set, could be the copy the
// linker keeps for every other caller.
// Written as the standard ones are, so every build compiles the same code.
inline const std::int32_t& Max(const std::int32_t& a, const std::int32_t& b) {
  return (a < b) ? b : a;
}
inline const std::int32_t& Min(const std::int32_t& a, const std::int32_t& b) {
  return (b < a) ? b : a;
}

// One lane: the general loop's steps for one channel of one pixel.
// Input row iy (inside the input) of an image.
inline const float* InputRow(const DepthwiseShape& s, const float* image, std::int32_t iy) {
  return image + static_cast<std::int64_t>(iy) * s.in_w * s.c;
}

inline float ScalarPixel(const DepthwiseShape& s, const float* image, std::int32_t iy0,
                         std::int32_t ky0, std::int32_t ky1, std::int32_t ix0, bool check,
                         std::int32_t ch) {
  float acc = 0.0f;
  for (std::int32_t ky = ky0; ky < ky1; ++ky) {
    const float* in_row = InputRow(s, image, iy0 + ky * s.dilation_h);
    const float* w_row = s.weights + static_cast<std::int64_t>(ky) * s.kernel_w * s.c;
    for (std::int32_t kx = 0; kx < s.kernel_w; ++kx) {
      const std::int32_t ix = ix0 + kx * s.dilation_w;
      if (check && (ix < 0 || ix >= s.in_w)) continue;
      const float p = in_row[static_cast<std::int64_t>(ix) * s.c + ch] *
                      w_row[static_cast<std::int64_t>(kx) * s.c + ch];
      acc = acc + p;
    }
  }
  float v = acc + s.bias[ch];
  if (s.relu != 0 && v < 0.0f) v = 0.0f;
  return v;
}

// P pixels (stride_w apart) times B channel vectors from channel cb: P x B
// independent sums in flight, each in the general loop's order. With
// `check` (P = 1 only) taps left or right of the input are skipped.
template <class Ops, int P, int B>
inline void Tile(const DepthwiseShape& s, const float* image, std::int32_t iy0, std::int32_t ky0,
                 std::int32_t ky1, std::int32_t ix0, bool check, std::int32_t cb, float* out) {
  using V = typename Ops::V;
  constexpr std::int32_t W = Ops::kWidth;
  const std::int32_t c = s.c;
  const std::int64_t next_pixel = static_cast<std::int64_t>(s.stride_w) * c;
  V acc[P][B];
  for (int p = 0; p < P; ++p) {
    for (int b = 0; b < B; ++b) acc[p][b] = Ops::Zero();
  }
  for (std::int32_t ky = ky0; ky < ky1; ++ky) {
    const float* in_row = InputRow(s, image, iy0 + ky * s.dilation_h) + cb;
    const float* w_row = s.weights + static_cast<std::int64_t>(ky) * s.kernel_w * c + cb;
    for (std::int32_t kx = 0; kx < s.kernel_w; ++kx) {
      const std::int32_t ix = ix0 + kx * s.dilation_w;
      if (check && (ix < 0 || ix >= s.in_w)) continue;
      const float* in = in_row + static_cast<std::int64_t>(ix) * c;
      const float* w = w_row + static_cast<std::int64_t>(kx) * c;
      for (int b = 0; b < B; ++b) {
        const V wv = Ops::Load(w + b * W);
        for (int p = 0; p < P; ++p) {
          acc[p][b] = Ops::Add(acc[p][b], Ops::Mul(Ops::Load(in + p * next_pixel + b * W), wv));
        }
      }
    }
  }
  for (int b = 0; b < B; ++b) {
    const V bias = Ops::Load(s.bias + cb + b * W);
    for (int p = 0; p < P; ++p) {
      V v = Ops::Add(acc[p][b], bias);
      if (s.relu != 0) v = Ops::ReluBelowZero(v);
      Ops::Store(out + p * static_cast<std::int64_t>(c) + cb + b * W, v);
    }
  }
}

// P neighbouring output pixels from column ox, every channel.
template <class Ops, int P>
inline void Pixels(const DepthwiseShape& s, const float* image, std::int32_t iy0, std::int32_t ky0,
                   std::int32_t ky1, std::int32_t ox, bool check, float* top) {
  constexpr std::int32_t W = Ops::kWidth;
  const std::int32_t c = s.c;
  const std::int32_t ix0 = ox * s.stride_w - s.pad_left;
  float* out = top + static_cast<std::int64_t>(ox) * c;
  std::int32_t cb = 0;
  for (; cb + 4 * W <= c && P == 1; cb += 4 * W) {
    Tile<Ops, P, 4>(s, image, iy0, ky0, ky1, ix0, check, cb, out);
  }
  for (; cb + 2 * W <= c; cb += 2 * W)
    Tile<Ops, P, 2>(s, image, iy0, ky0, ky1, ix0, check, cb, out);
  for (; cb + W <= c; cb += W) Tile<Ops, P, 1>(s, image, iy0, ky0, ky1, ix0, check, cb, out);
  for (std::int32_t p = 0; p < P; ++p) {
    for (std::int32_t ch = cb; ch < c; ++ch) {
      out[p * static_cast<std::int64_t>(c) + ch] =
          ScalarPixel(s, image, iy0, ky0, ky1, ix0 + p * s.stride_w, check, ch);
    }
  }
}

// Kw-wide filters at stride and dilation 1 across the row: P neighbouring
// pixels times B channel vectors from channel cb. Each input vector is
// loaded once per window row and multiplied by the Kw weights it meets, so
// output p takes input column p + kx for kx = 0 .. Kw - 1 in that order: the
// general loop's order. With `check`, input columns outside the row are
// skipped (every tap that reads them, as the general loop skips them) and
// only the first `valid` pixels are stored.
template <class Ops, int Kw, int P, int B, bool check>
FERROLIN_DEPTHWISE_INLINE void SlidingTile(const DepthwiseShape& s, const float* image,
                                           std::int32_t iy0, std::int32_t ky0, std::int32_t ky1,
                                           std::int32_t ox, std::int32_t valid, std::int32_t cb,
                                           float* top) {
  using V = typename Ops::V;
  constexpr std::int32_t W = Ops::kWidth;
  const std::int64_t c = s.c;
  const std::int32_t ix0 = ox - s.pad_left;
  V acc[P][B];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) acc[p][b] = Ops::Zero();
  }
  for (std::int32_t ky = ky0; ky < ky1; ++ky) {
    const float* in_row = InputRow(s, image, iy0 + ky * s.dilation_h) + cb;
    const float* w_row = s.weights + static_cast<std::int64_t>(ky) * Kw * c + cb;
    V w[Kw][B];
#pragma GCC unroll 8
    for (int kx = 0; kx < Kw; ++kx) {
#pragma GCC unroll 4
      for (int b = 0; b < B; ++b) w[kx][b] = Ops::Load(w_row + kx * c + b * W);
    }
#pragma GCC unroll 24
    for (int i = 0; i < P + Kw - 1; ++i) {
      const std::int32_t ix = ix0 + i;
      if (check && (ix < 0 || ix >= s.in_w)) continue;
      const float* in = in_row + static_cast<std::int64_t>(ix) * c;
#pragma GCC unroll 4
      for (int b = 0; b < B; ++b) {
        const V x = Ops::LoadOnce(in + b * W);
#pragma GCC unroll 8
        for (int kx = 0; kx < Kw; ++kx) {
          const int p = i - kx;
          if (p < 0 || p >= P) continue;
          acc[p][b] = Ops::Add(acc[p][b], Ops::Mul(x, w[kx][b]));
        }
      }
    }
  }
  const bool relu = s.relu != 0;
  V bias[B];
#pragma GCC unroll 4
  for (int b = 0; b < B; ++b) bias[b] = Ops::Load(s.bias + cb + b * W);
  float* out = top + static_cast<std::int64_t>(ox) * c + cb;
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
    if (check && p >= valid) break;
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) {
      V v = Ops::Add(acc[p][b], bias[b]);
      if (relu) v = Ops::ReluBelowZero(v);
      Ops::Store(out + p * c + b * W, v);
    }
  }
}

// One output row of a Kw-wide filter at stride and dilation 1, in tiles of
// Ops::SlidingPixels(Kw) pixels by Ops::SlidingVectors(Kw) channel vectors:
// those whose window lies inside the row unchecked, the others checked.
// Channels past the last whole vector go one at a time.
template <class Ops, int Kw>
void SlidingRow(const DepthwiseShape& s, const float* image, std::int32_t iy0, std::int32_t ky0,
                std::int32_t ky1, float* top) {
  constexpr int P = Ops::SlidingPixels(Kw);
  constexpr int B = Ops::SlidingVectors(Kw);
  constexpr std::int32_t W = Ops::kWidth;
  const std::int32_t c = s.c;
  const std::int32_t first_inside = s.pad_left;
  const std::int32_t last_inside = s.in_w - 1 + s.pad_left - (Kw - 1);
  const std::int32_t whole = c - c % W;
  for (std::int32_t ox = 0; ox < s.out_w; ox += P) {
    const std::int32_t valid = Min(P, s.out_w - ox);
    std::int32_t cb = 0;
    if (ox >= first_inside && ox + P - 1 <= last_inside) {
      for (; cb + B * W <= whole; cb += B * W) {
        SlidingTile<Ops, Kw, P, B, false>(s, image, iy0, ky0, ky1, ox, P, cb, top);
      }
      for (; cb < whole; cb += W) {
        SlidingTile<Ops, Kw, P, 1, false>(s, image, iy0, ky0, ky1, ox, P, cb, top);
      }
    } else {
      for (; cb + B * W <= whole; cb += B * W) {
        SlidingTile<Ops, Kw, P, B, true>(s, image, iy0, ky0, ky1, ox, valid, cb, top);
      }
      for (; cb < whole; cb += W) {
        SlidingTile<Ops, Kw, P, 1, true>(s, image, iy0, ky0, ky1, ox, valid, cb, top);
      }
    }
    for (std::int32_t p = 0; p < valid && whole < c; ++p) {
      const std::int32_t x = ox + p;
      const bool outside = x < first_inside || x > last_inside;
      float* out = top + static_cast<std::int64_t>(x) * c;
      for (std::int32_t ch = whole; ch < c; ++ch) {
        out[ch] = ScalarPixel(s, image, iy0, ky0, ky1, x - s.pad_left, outside, ch);
      }
    }
  }
}

template <class Ops>
void Rows(const DepthwiseShape& s, std::int32_t row_begin, std::int32_t row_end) {
  const std::int32_t c = s.c;
  const std::int64_t in_image = static_cast<std::int64_t>(s.in_h) * s.in_w * c;
  const std::int64_t out_image = static_cast<std::int64_t>(s.out_h) * s.out_w * c;
  // Output columns whose window lies inside the input's width.
  const std::int32_t first_inside = Max(0, CeilDiv(s.pad_left, s.stride_w));
  const std::int32_t last_inside = Min(
      s.out_w - 1, FloorDiv(s.in_w - 1 + s.pad_left - (s.kernel_w - 1) * s.dilation_w, s.stride_w));

  for (std::int32_t r = row_begin; r < row_end; ++r) {
    const std::int32_t image = r / s.out_h;
    const std::int32_t oy = r % s.out_h;
    const float* bottom = s.bottom + image * in_image;
    float* top = s.top + image * out_image + static_cast<std::int64_t>(oy) * s.out_w * c;
    const std::int32_t iy0 = oy * s.stride_h - s.pad_top;
    // Window rows inside the input: ky0 <= ky < ky1.
    const std::int32_t ky0 = Max(0, CeilDiv(-iy0, s.dilation_h));
    const std::int32_t ky1 = Min(s.kernel_h, FloorDiv(s.in_h - 1 - iy0, s.dilation_h) + 1);
    if constexpr (Ops::SlidingPixels(3) > 0) {
      if (s.stride_w == 1 && s.dilation_w == 1) {
        if (s.kernel_w == 3) {
          SlidingRow<Ops, 3>(s, bottom, iy0, ky0, ky1, top);
          continue;
        }
        if (s.kernel_w == 5) {
          SlidingRow<Ops, 5>(s, bottom, iy0, ky0, ky1, top);
          continue;
        }
      }
    }
    std::int32_t ox = 0;
    for (; ox < s.out_w && ox < first_inside; ++ox) {
      Pixels<Ops, 1>(s, bottom, iy0, ky0, ky1, ox, true, top);
    }
    // Inside pixels four at a time: each weight vector loaded once for all.
    for (; ox + 3 <= last_inside; ox += 4) {
      Pixels<Ops, 4>(s, bottom, iy0, ky0, ky1, ox, false, top);
    }
    for (; ox < s.out_w; ++ox) {
      Pixels<Ops, 1>(s, bottom, iy0, ky0, ky1, ox, ox < first_inside || ox > last_inside, top);
    }
  }
}

}  // namespace depthwise_rows
}  // namespace
}  // namespace ferrolin
