// Weight-layout transforms that prepare weight matrices for the matrix
// kernels, and the 7-decimal truncation the x86 convolution modes apply to
// float weights and biases at load.
#pragma once

#include <cstdint>

namespace ferrolin {

// src: N rows of d sub-rows of K values. dst, sequentially: panels of 16
// rows, then at most one of 8, then at most one of 4, each stored k-major
// (for each k and sub-row, the panel's rows in order). Rows beyond the last
// multiple of 4 are not copied. `panel` is 16 in every caller.
void pack_weight_panels_float(float* dst, const float* src, std::int32_t panel, std::int32_t n,
                              std::int32_t k, std::int32_t d);
void pack_weight_panels_int16(std::int16_t* dst, const std::int16_t* src, std::int32_t panel,
                              std::int32_t n, std::int32_t k, std::int32_t d);

// src: a * d rows of b floats (row i * d + j); chunk e (c floats) of row
// (i, j) goes to dst at ((e * a + i) * d + j) * c. Columns beyond
// (b / c) * c are not copied.
void split_rows_into_chunks(const float* src, float* dst, std::int32_t a, std::int32_t b,
                            std::int32_t c, std::int32_t d);

// Bytes, per block of 8 rows and 16 columns: rows 0-3 columns [0, w), then
// (w != 16) rows 0-3 columns [w, 2w), rows 4-7 columns [0, w), then
// (w != 16) rows 4-7 columns [w, 2w). Partial blocks are not copied.
void interleave_weights_int8_8x16(std::int8_t* dst, const std::int8_t* src, std::int32_t rows,
                                  std::int32_t cols, std::int32_t w);

// In place: every value strictly inside (-1, 1) becomes
// (float)(int)(v * 1e7f) / 1e7f; others (and NaN) are kept.
void truncate_to_7_decimals(float* values, std::int64_t count);

}  // namespace ferrolin
