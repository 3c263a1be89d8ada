// The matrix kernels behind the convolution ops' GEMM slot: C (M x N) =
// A (M x K) times the weights B, plus one bias per column, optionally
// rectified. The AVX+FMA family reads B in column panels (see
// weight_layout.h); the SSE family and the plain kernel read B as N rows of
// K. Each SIMD form has a scalar reference beside it that gives the same bits.
//
// All take the slot's twelve arguments (A, C, B, bias, shift, relu, M, K, N
// and three unused integers) and answer 1 when they computed C, 0 when they
// refused the shape and left C untouched. The AVX forms may only run when
// CpuHasAvxFma() holds; the SSE forms assume SSE3.
#pragma once

#include <cstdint>

#include "ferrolin/core/layer.h"

namespace ferrolin {

using GemmFn = std::int32_t (*)(const float* a, float* c, const float* b, const float* bias,
                                std::int32_t shift, std::int32_t relu, std::int32_t m,
                                std::int32_t k, std::int32_t n, std::int32_t x, std::int32_t y,
                                std::int32_t z);

// The slot's callable for one of the functions below (its answer dropped).
GemmKernel AsGemmKernel(GemmFn fn);

// Panel-layout kernels: every output is bias, then fma over ascending k.
// The dispatch and the column-block driver run the AVX-512 form
// (gemm_kernels_avx512.h) where CpuHasAvx512() holds, with the same bits;
// the 4x16 entry points are always the AVX/FMA form.
std::int32_t gemm_float_avx_dispatch(const float* a, float* c, const float* b, const float* bias,
                                     std::int32_t shift, std::int32_t relu, std::int32_t m,
                                     std::int32_t k, std::int32_t n, std::int32_t x,
                                     std::int32_t y, std::int32_t z);
void gemm_float_avx_4x16_panels_outer(const float* a, float* c, const float* b, const float* bias,
                                      std::int32_t m, std::int32_t k, std::int32_t n,
                                      std::int32_t relu);
void gemm_float_avx_4x16_rows_outer(const float* a, float* c, const float* b, const float* bias,
                                    std::int32_t m, std::int32_t k, std::int32_t n,
                                    std::int32_t relu);
void gemm_float_avx_4x16_8_4(const float* a, float* c, const float* b, const float* bias,
                             std::int32_t m, std::int32_t k, std::int32_t n, std::int32_t relu);
// One column block of the panel product, for drivers that split the
// columns: columns [j0, j0 + n) of every row, written to c with row stride
// ldc, where b, bias and c point at column j0 of the whole product's panels,
// bias and output. j0 is a multiple of 16 and n a multiple of 16 or the
// whole product's last columns (a multiple of 4). Each output gets the bits
// gemm_float_avx_dispatch gives it; panels are walked outermost, so one
// panel serves every row of the block from the cache.
void gemm_float_avx_panels_block(const float* a, float* c, std::int32_t ldc, const float* b,
                                 const float* bias, std::int32_t m, std::int32_t k, std::int32_t n,
                                 std::int32_t relu);
// The scalar form of the panel family (N a multiple of 4, else 0).
std::int32_t gemm_float_panels_reference(const float* a, float* c, const float* b,
                                         const float* bias, std::int32_t shift, std::int32_t relu,
                                         std::int32_t m, std::int32_t k, std::int32_t n,
                                         std::int32_t x, std::int32_t y, std::int32_t z);

// Row-layout kernels. The SSE forms keep four lane sums per output over k
// in steps of 4 and reduce them as ((l0 + l1) + (l2 + l3)) + bias.
std::int32_t inner_product_n4_sse(const float* a, float* c, const float* b, const float* bias,
                                  std::int32_t shift, std::int32_t relu, std::int32_t m,
                                  std::int32_t k, std::int32_t n, std::int32_t x, std::int32_t y,
                                  std::int32_t z);
std::int32_t inner_product_n3_sse(const float* a, float* c, const float* b, const float* bias,
                                  std::int32_t shift, std::int32_t relu, std::int32_t m,
                                  std::int32_t k, std::int32_t n, std::int32_t x, std::int32_t y,
                                  std::int32_t z);
std::int32_t inner_product_n2_sse(const float* a, float* c, const float* b, const float* bias,
                                  std::int32_t shift, std::int32_t relu, std::int32_t m,
                                  std::int32_t k, std::int32_t n, std::int32_t x, std::int32_t y,
                                  std::int32_t z);
std::int32_t inner_product_n1_sse(const float* a, float* c, const float* b, const float* bias,
                                  std::int32_t shift, std::int32_t relu, std::int32_t m,
                                  std::int32_t k, std::int32_t n, std::int32_t x, std::int32_t y,
                                  std::int32_t z);
// The scalar form of the SSE family (K a multiple of 4, else 0).
std::int32_t inner_product_sse_reference(const float* a, float* c, const float* b,
                                         const float* bias, std::int32_t shift,
                                         std::int32_t relu, std::int32_t m, std::int32_t k,
                                         std::int32_t n, std::int32_t x, std::int32_t y,
                                         std::int32_t z);
// Any shape: dot_product_float + bias; its ReLU lets NaN and -0 through.
std::int32_t inner_product_generic(const float* a, float* c, const float* b, const float* bias,
                                   std::int32_t shift, std::int32_t relu, std::int32_t m,
                                   std::int32_t k, std::int32_t n, std::int32_t x, std::int32_t y,
                                   std::int32_t z);
// s = 0; s = s + a[i] * b[i] for ascending i, each step rounded twice.
float dot_product_float(const float* a, const float* b, std::int32_t n);

// data[i] = (data[i] + offset) * scale for i < count (a multiple of 16).
void rescale_float_avx(float* data, std::int32_t count, float scale, float offset);
void rescale_float_sse(float* data, std::int32_t count, float scale, float offset);

}  // namespace ferrolin
