// The AVX-512 forms of the panel kernels, built in a file of their own with
// AVX-512 code generation (x86 only) and called only when CpuHasAvx512()
// holds. Each output gets the bits the AVX/FMA panel kernels give it (bias,
// then one fused multiply-add per k in ascending order); only the tile is
// wider: 6 rows by 4 panels of 16 columns (8 by 3, 12 by 2) in 24
// registers.
#pragma once

#include <cstdint>

namespace ferrolin {

// Columns [0, n) of every row of the panel product, as
// gemm_float_avx_panels_block takes them (n a multiple of 16, or ending on
// the whole product's 8- and 4-column tail panels).
void gemm_float_avx512_panels_block(const float* a, float* c, std::int32_t ldc, const float* b,
                                    const float* bias, std::int32_t m, std::int32_t k,
                                    std::int32_t n, std::int32_t relu);

}  // namespace ferrolin
