// The float matrix product of MatMulEigen compiled for AVX and FMA (Eigen's
// own kernels at 256 bits), beside the baseline build in mat_mul.cc. Only
// called when CpuHasAvxFma() holds; x86 only.
#pragma once

#include <cstdint>

namespace ferrolin {

// Y[M x N] = X[M x K] * W[N x K]^T, no bias; M, N and K at least 1.
void EigenFloatProductAvxFma(const float* w, const float* x, float* y, std::int32_t m,
                             std::int32_t n, std::int32_t k);

}  // namespace ferrolin
