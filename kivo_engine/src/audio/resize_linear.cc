#include "kivo_engine/src/audio/resize_linear.h"

#include <cmath>

namespace kivo {
namespace {

constexpr int kChannels = 3;
constexpr int kOne = 2048;  // 1.0 in the weights

struct Tap {
  int i0;
  int i1;
  int w0;
  int w1;
};

// The two source indices and weights of each destination index; a position
// at or past the last source index takes that index with full weight (so
// the last row and column count as much as the others).
std::vector<Tap> Taps(int src, int dst) {
  std::vector<Tap> taps(static_cast<size_t>(dst));
  const double scale = static_cast<double>(src) / dst;
  for (int i = 0; i < dst; ++i) {
    float f = static_cast<float>((i + 0.5) * scale - 0.5);
    int i0 = static_cast<int>(std::floor(f));
    f -= static_cast<float>(i0);
    if (i0 < 0) {
      i0 = 0;
      f = 0.0f;
    }
    if (i0 >= src - 1) {
      i0 = src - 1;
      f = 0.0f;
    }
    const int w0 = static_cast<int>((1.0f - f) * kOne);
    taps[static_cast<size_t>(i)] = {i0, i0 + 1 < src ? i0 + 1 : i0, w0, kOne - w0};
  }
  return taps;
}

}  // namespace

std::vector<uint8_t> ResizeLinear(kivocore::span<const uint8_t> src, int src_rows, int src_cols,
                                  int dst_rows, int dst_cols) {
  if (dst_rows <= 0 || dst_cols <= 0 || src_rows <= 0 || src_cols <= 0 ||
      src.size() / kChannels / static_cast<size_t>(src_cols) < static_cast<size_t>(src_rows)) {
    return {};
  }
  const std::vector<Tap> ys = Taps(src_rows, dst_rows);
  const std::vector<Tap> xs = Taps(src_cols, dst_cols);
  std::vector<uint8_t> dst(static_cast<size_t>(dst_rows) * static_cast<size_t>(dst_cols) *
                           kChannels);
  const auto pixel = [&](int y, int x, int c) -> int64_t {
    return src[(static_cast<size_t>(y) * static_cast<size_t>(src_cols) + static_cast<size_t>(x)) *
                   kChannels +
               static_cast<size_t>(c)];
  };
  size_t at = 0;
  for (const Tap& y : ys) {
    for (const Tap& x : xs) {
      for (int c = 0; c < kChannels; ++c) {
        const int64_t top = pixel(y.i0, x.i0, c) * x.w0 + pixel(y.i0, x.i1, c) * x.w1;
        const int64_t bottom = pixel(y.i1, x.i0, c) * x.w0 + pixel(y.i1, x.i1, c) * x.w1;
        dst[at++] = static_cast<uint8_t>((y.w0 * top + y.w1 * bottom) >> 22);
      }
    }
  }
  return dst;
}

}  // namespace kivo
