/*
 * Turns a source index and a weight pair for each output row and column into resampled images,
 * stored image by image with the channels innermost. ResampleAxis::Add fills the tables one output
 * position at a time, and ResampleLinear crosses a row entry with a column entry to weight four
 * taps. ResampleNearest needs indices only and copies by the runs that ResampleRuns cuts from the
 * same column list. Both kernels read the input while writing the output front to back, so the two
 * buffers must not overlap.
 */
#include "ferrolin/layers/resample_kernels.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace ferrolin {

// The five vectors grow in lockstep: entry i of each belongs to output position i, and
// ResampleLinear takes the output extent from the length of index alone.
void ResampleAxis::Add(std::int32_t s, float f) {
  index.push_back(s);
  w0.push_back(1.0f - f);
  w1.push_back(f);
  float q = std::round((1.0f - f) * 512.0f);
  // The limits come before the cast because converting an out-of-range float to int32 is
  // undefined. They also keep q1 within -32255..33280, so a product of two weights stays below
  // 2^31 in ResampleLinear.
  q = q > 32767.0f ? 32767.0f : (q < -32768.0f ? -32768.0f : q);
  q0.push_back(static_cast<std::int32_t>(q));
  // Derived from q0 rather than rounded on its own, so each pair sums to exactly 512. With f =
  // 1/1024, separate rounding would give 512 and 1; this gives 512 and 0.
  q1.push_back(512 - q0.back());
}

void ResampleAxis::Clear() {
  index.clear();
  w0.clear();
  w1.clear();
  q0.clear();
  q1.clear();
}

template <typename T>
void ResampleLinear(const T* in, T* out, std::int32_t images, std::int32_t h, std::int32_t w,
                    std::int32_t c, const ResampleAxis& rows, const ResampleAxis& cols,
                    bool zero_outside) {
  const auto out_h = static_cast<std::int32_t>(rows.index.size());
  const auto out_w = static_cast<std::int32_t>(cols.index.size());
  const std::int64_t image_in = static_cast<std::int64_t>(h) * w * c;
  for (std::int64_t n = 0; n < images; ++n) {
    const T* base = in + n * image_in;
    for (std::int32_t y = 0; y < out_h; ++y) {
      const std::int32_t ya = rows.index[y];
      // In the clamped case both taps meet on the last row: with h = 4 and ya = 3, yb is 3 too,
      // and since the weights sum to 1 the result is that row. With zero_outside yb may equal h
      // and is dropped by has_yb.
      const std::int32_t yb = zero_outside ? ya + 1 : (ya + 1 < h ? ya + 1 : h - 1);
      const bool has_ya = ya >= 0 && ya < h;
      const bool has_yb = yb >= 0 && yb < h;
      for (std::int32_t x = 0; x < out_w; ++x) {
        const std::int32_t xa = cols.index[x];
        const std::int32_t xb = zero_outside ? xa + 1 : (xa + 1 < w ? xa + 1 : w - 1);
        const bool has_xa = xa >= 0 && xa < w;
        const bool has_xb = xb >= 0 && xb < w;
        // A null pointer marks a tap outside the image. The index is widened before multiplying so
        // that large images do not overflow 32 bits.
        const T* p00 = has_ya && has_xa ? base + (static_cast<std::int64_t>(ya) * w + xa) * c : nullptr;
        const T* p10 = has_yb && has_xa ? base + (static_cast<std::int64_t>(yb) * w + xa) * c : nullptr;
        const T* p01 = has_ya && has_xb ? base + (static_cast<std::int64_t>(ya) * w + xb) * c : nullptr;
        const T* p11 = has_yb && has_xb ? base + (static_cast<std::int64_t>(yb) * w + xb) * c : nullptr;
        if constexpr (std::is_same_v<T, float>) {
          const float a0 = rows.w0[y], a1 = rows.w1[y], b0 = cols.w0[x], b1 = cols.w1[x];
          if (p00 != nullptr && p10 != nullptr && p01 != nullptr && p11 != nullptr) {
            // Every tap inside: one branch-free loop over the channels.
            for (std::int32_t k = 0; k < c; ++k) {
              out[k] = p00[k] * b0 * a0 + p10[k] * b0 * a1 + p01[k] * b1 * a0 + p11[k] * b1 * a1;
            }
            out += c;
            continue;
          }
          // A missing tap adds nothing and the remaining weights are not rescaled, so borders fade
          // towards 0: with ya = -1 and a1 = 0.25, an output row gets a quarter of input row 0.
          for (std::int32_t k = 0; k < c; ++k) {
            float v = 0.0f;
            if (p00 != nullptr) v += p00[k] * b0 * a0;
            if (p10 != nullptr) v += p10[k] * b0 * a1;
            if (p01 != nullptr) v += p01[k] * b1 * a0;
            if (p11 != nullptr) v += p11[k] * b1 * a1;
            out[k] = v;
          }
        } else {
          // Q9 times Q9 gives Q18, and since each pair sums to 512 the four products sum to 2^18.
          const std::int64_t m00 = rows.q0[y] * cols.q0[x], m10 = rows.q1[y] * cols.q0[x];
          const std::int64_t m01 = rows.q0[y] * cols.q1[x], m11 = rows.q1[y] * cols.q1[x];
          for (std::int32_t k = 0; k < c; ++k) {
            // 64 bits: int16 samples times 2^18 overflow 32.
            std::int64_t v = 0;
            if (p00 != nullptr) v += p00[k] * m00;
            if (p10 != nullptr) v += p10[k] * m10;
            if (p01 != nullptr) v += p01[k] * m01;
            if (p11 != nullptr) v += p11[k] * m11;
            // The shift removes the Q18 scale and rounds down, not to nearest: an even blend of 10
            // and 21 gives 15, and one of -10 and -21 gives -16.
            out[k] = static_cast<T>(v >> 18);
          }
        }
        out += c;
      }
    }
  }
}

// An identity mapping gives a single run, so a whole row becomes one copy; repeated columns each
// start a new run. An empty list gives no runs.
std::vector<std::int32_t> ResampleRuns(const std::vector<std::int32_t>& cols) {
  std::vector<std::int32_t> runs;
  for (size_t x = 0; x < cols.size(); ++x) {
    // The first column has no predecessor, and testing x == 0 first keeps cols[x - 1] in range and
    // ensures runs.back() exists below.
    if (x == 0 || cols[x] != cols[x - 1] + 1) {
      runs.push_back(1);
    } else {
      ++runs.back();
    }
  }
  return runs;
}

// The runs must come from the same cols, as their sum is the number of output columns. Indices are
// not checked here, so rows must lie in 0..h-1 and cols in 0..w-1.
template <typename T>
void ResampleNearest(const T* in, T* out, std::int32_t images, std::int32_t h, std::int32_t w,
                     std::int32_t c, const std::vector<std::int32_t>& rows,
                     const std::vector<std::int32_t>& cols, const std::vector<std::int32_t>& runs) {
  const std::int64_t image_in = static_cast<std::int64_t>(h) * w * c;
  for (std::int64_t n = 0; n < images; ++n) {
    for (const std::int32_t sy : rows) {
      const T* row = in + n * image_in + static_cast<std::int64_t>(sy) * w * c;
      std::int32_t x = 0;
      for (const std::int32_t run : runs) {
        // Only the first column of a run is looked up; the others follow it in the input. With
        // cols 0, 0, 1 the runs are 1 and 2, and the second copy starts at cols[1] = 0 and takes
        // pixels 0 and 1.
        std::memcpy(out, row + static_cast<std::int64_t>(cols[x]) * c,
                    sizeof(T) * static_cast<size_t>(run) * static_cast<size_t>(c));
        out += static_cast<std::int64_t>(run) * c;
        x += run;
      }
    }
  }
}

// The template bodies are visible only in this source, so an element type used elsewhere must be
// instantiated here.
#define FERROLIN_RESAMPLE(T)                                                               \
  template void ResampleLinear<T>(const T*, T*, std::int32_t, std::int32_t, std::int32_t, \
                                  std::int32_t, const ResampleAxis&, const ResampleAxis&, \
                                  bool);                                                   \
  template void ResampleNearest<T>(const T*, T*, std::int32_t, std::int32_t, std::int32_t, \
                                   std::int32_t, const std::vector<std::int32_t>&,         \
                                   const std::vector<std::int32_t>&,                       \
                                   const std::vector<std::int32_t>&);
FERROLIN_RESAMPLE(std::int8_t)
FERROLIN_RESAMPLE(std::int16_t)
FERROLIN_RESAMPLE(float)
#undef FERROLIN_RESAMPLE

}  // namespace ferrolin
