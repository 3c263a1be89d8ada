// The 3x3 depthwise kernel body, shared by the scalar, SSE and AVX forms:
// each includes it with its own lane type and instruction set, so the body
// has internal linkage in every file that includes it.
#pragma once

#include <cstdint>

namespace ferrolin {
namespace {

struct Shape3x3 {
  std::int32_t out_h, out_w, in_h, in_w, c, stride_h, stride_w;
  // Interior rows are 1 .. row_end - 1 and columns 1 .. col_end - 1.
  std::int32_t row_end, col_end;
};

inline Shape3x3 MakeShape(std::int32_t out_h, std::int32_t out_w, std::int32_t in_h, std::int32_t in_w,
                          std::int32_t c, std::int32_t stride_h, std::int32_t stride_w) {
  return {out_h, out_w, in_h, in_w, c, stride_h, stride_w,
          out_h + stride_h - 2 - in_h % stride_h, out_w + stride_w - 2 - in_w % stride_w};
}

// One output vector of channels [ch, ch + width) at (y, x). `Fused` picks
// the fused-chain summation, otherwise plain products and sums.
template <class Ops, bool Fused>
inline void Pixel(const Shape3x3& s, const float* bottom, float* top, const float* weights,
                  const float* bias, std::int32_t y, std::int32_t x, std::int32_t ch,
                  std::int32_t rescale, float offset, float factor, std::int32_t relu) {
  using V = typename Ops::V;
  const std::int32_t iy0 = y * s.stride_h - 1;
  const std::int32_t ix0 = x * s.stride_w - 1;
  const bool interior = y >= 1 && y < s.row_end && x >= 1 && x < s.col_end;
  auto tap_in = [&](int t) {
    return bottom + (static_cast<std::int64_t>(iy0 + t / 3) * s.in_w + ix0 + t % 3) * s.c + ch;
  };
  auto tap_w = [&](int t) { return weights + static_cast<std::int64_t>(t) * s.c + ch; };
  auto inside = [&](int t) {
    const std::int32_t iy = iy0 + t / 3, ix = ix0 + t % 3;
    return iy >= 0 && iy < s.in_h && ix >= 0 && ix < s.in_w;
  };
  const V b = Ops::Load(bias + ch);
  V sum;
  if constexpr (Fused) {
    if (interior) {
      V e = Ops::Fma(Ops::Load(tap_in(0)), Ops::Load(tap_w(0)), Ops::Zero());
      for (int t = 2; t <= 8; t += 2) e = Ops::Fma(Ops::Load(tap_in(t)), Ops::Load(tap_w(t)), e);
      V d = Ops::Fma(Ops::Load(tap_in(1)), Ops::Load(tap_w(1)), Ops::Zero());
      for (int t = 3; t <= 7; t += 2) d = Ops::Fma(Ops::Load(tap_in(t)), Ops::Load(tap_w(t)), d);
      d = Ops::Add(d, b);
      sum = Ops::Add(e, d);
    } else {
      sum = b;
      for (int t = 0; t < 9; ++t) {
        if (inside(t)) sum = Ops::Fma(Ops::Load(tap_in(t)), Ops::Load(tap_w(t)), sum);
      }
    }
  } else {
    sum = Ops::Zero();
    for (int t = 0; t < 9; ++t) {
      if (interior || inside(t)) {
        sum = Ops::Add(sum, Ops::Mul(Ops::Load(tap_in(t)), Ops::Load(tap_w(t))));
      }
    }
    sum = Ops::Add(sum, b);
  }
  if (rescale != 0) sum = Ops::Mul(Ops::Add(sum, Ops::Set1(offset)), Ops::Set1(factor));
  if (relu != 0) sum = Ops::Relu(sum);
  Ops::Store(top + (static_cast<std::int64_t>(y) * s.out_w + x) * s.c + ch, sum);
}

template <class Ops, bool Fused>
void Depthwise3x3(const float* bottom, float* top, const float* weights, const float* bias,
                  std::int32_t out_h, std::int32_t out_w, std::int32_t in_h, std::int32_t in_w,
                  std::int32_t c, std::int32_t stride_h, std::int32_t stride_w,
                  std::int32_t rescale, float offset, float factor, std::int32_t relu) {
  if (out_h < 2 || out_w < 2) return;
  const Shape3x3 s = MakeShape(out_h, out_w, in_h, in_w, c, stride_h, stride_w);
  for (std::int32_t y = 0; y < out_h; ++y) {
    for (std::int32_t ch = 0; ch + Ops::kWidth <= c; ch += Ops::kWidth) {
      for (std::int32_t x = 0; x < out_w; ++x) {
        Pixel<Ops, Fused>(s, bottom, top, weights, bias, y, x, ch, rescale, offset, factor, relu);
      }
    }
  }
}

}  // namespace
}  // namespace ferrolin
