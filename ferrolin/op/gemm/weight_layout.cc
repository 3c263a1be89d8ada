/*
 * Reorders weight matrices into the sequence in which a kernel reads them, and cuts small floats
 * to seven decimals. The panel and interleaving packers fill dst strictly forward through one
 * moving pointer, while the chunk splitter computes an offset for each run it copies. Nothing here
 * allocates or reports an error: the caller sizes dst, and rows or columns that do not fill a
 * block are silently left out.
 */
#include "ferrolin/op/gemm/weight_layout.h"

namespace ferrolin {
namespace {

template <typename T>
void PackPanels(T* dst, const T* src, std::int32_t panel, std::int32_t n, std::int32_t k,
                std::int32_t d) {
  auto put_panel = [&](std::int32_t first, std::int32_t width) {
    for (std::int32_t q = 0; q < k; ++q) {
      for (std::int32_t g = 0; g < d; ++g) {
        for (std::int32_t r = first; r < first + width; ++r) {
          *dst++ = src[(static_cast<std::int64_t>(r) * d + g) * k + q];
        }
      }
    }
  };
  // With panel 16 and n = 28 there is one full panel (rows 0-15), then p = 2 copies rows 16-23 and
  // p = 6 copies rows 24-27. The tail starts are derived from 16, not from panel, so they continue
  // the full panels only when panel is 16.
  const std::int32_t full = n / panel;
  for (std::int32_t p = 0; p < full; ++p) put_panel(p * panel, panel);
  // The tails count in eights and fours after the 16-row panels.
  for (std::int32_t p = 2 * (n / 16); p < n / 8; ++p) put_panel(p * 8, 8);
  for (std::int32_t p = 2 * (n / 8); p < n / 4; ++p) put_panel(p * 4, 4);
}

}  // namespace

void pack_weight_panels_float(float* dst, const float* src, std::int32_t panel, std::int32_t n,
                              std::int32_t k, std::int32_t d) {
  PackPanels(dst, src, panel, n, k, d);
}

void pack_weight_panels_int16(std::int16_t* dst, const std::int16_t* src, std::int32_t panel,
                              std::int32_t n, std::int32_t k, std::int32_t d) {
  PackPanels(dst, src, panel, n, k, d);
}

void split_rows_into_chunks(const float* src, float* dst, std::int32_t a, std::int32_t b,
                            std::int32_t c, std::int32_t d) {
  // Guards the division by c below.
  if (c <= 0) return;
  const std::int32_t chunks = b / c;
  for (std::int32_t i = 0; i < a; ++i) {
    for (std::int32_t e = 0; e < chunks; ++e) {
      for (std::int32_t j = 0; j < d; ++j) {
        // With a = 2, b = 10, c = 4 and d = 1, chunk 1 of row 1 is read at offset 14 and written
        // at 12; columns 8 and 9 are dropped.
        const float* from = src + (static_cast<std::int64_t>(i) * d + j) * b +
                            static_cast<std::int64_t>(e) * c;
        float* to = dst + ((static_cast<std::int64_t>(e) * a + i) * d + j) * c;
        for (std::int32_t t = 0; t < c; ++t) to[t] = from[t];
      }
    }
  }
}

void interleave_weights_int8_8x16(std::int8_t* dst, const std::int8_t* src, std::int32_t rows,
                                  std::int32_t cols, std::int32_t w) {
  auto put = [&](std::int32_t row0, std::int32_t col0, std::int32_t width) {
    for (std::int32_t r = row0; r < row0 + 4; ++r) {
      for (std::int32_t q = col0; q < col0 + width; ++q) {
        *dst++ = src[static_cast<std::int64_t>(r) * cols + q];
      }
    }
  };
  // Wider chunks would read past their 16-column block.
  if (w <= 0 || w > 16 || (w != 16 && 2 * w > 16)) return;
  for (std::int32_t rb = 0; rb + 8 <= rows; rb += 8) {
    for (std::int32_t cb = 0; cb + 16 <= cols; cb += 16) {
      // With w = 8 the four calls cover the whole block, and with w = 16 two calls do; w = 4 takes
      // only columns 0-7 of each block.
      put(rb, cb, w);
      if (w != 16) put(rb, cb + w, w);
      put(rb + 4, cb, w);
      if (w != 16) put(rb + 4, cb + w, w);
    }
  }
}

void truncate_to_7_decimals(float* values, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    const float v = values[i];
    // Inside this range the scaled value stays within ten million, so it fits the 32-bit cast,
    // which drops the fraction: 0.12345678 becomes 0.1234567.
    if (v > -1.0f && v < 1.0f) {
      const float scaled = v * 10000000.0f;
      values[i] = static_cast<float>(static_cast<std::int32_t>(scaled)) / 10000000.0f;
    }
  }
}

}  // namespace ferrolin
