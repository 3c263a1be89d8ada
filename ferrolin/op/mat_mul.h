// The runtime's shared matrix products: an activation matrix times the
// transpose of a weight matrix, with an optional bias row and rectifier, in
// float, 8-bit and 16-bit fixed point; and the drivers that run a GEMM
// kernel on the network's pool, over stripes of output rows or, for the
// panel kernel, over tiles of rows and column panels.
#pragma once

#include <cstdint>

#include "ferrolin/core/layer.h"
#include "ferrolin/core/parallel_loop.h"
#include "ferrolin/core/status.h"

namespace ferrolin {

class Net;

// Y[M x N] = X[M x K] * W[N x K]^T (+ bias[N]) (then max(0, .) when relu).
// The product runs on Eigen built for AVX and FMA when CpuHasAvxFma()
// holds, else on its baseline build: the two sum in different orders.
Status MatMulEigen(const float* w, const float* bias, const float* x, float* y, std::int32_t m,
                   std::int32_t n, std::int32_t k, std::int32_t has_bias, std::int32_t relu);
// The same on 8-bit values, requantised with exponent e and clamped to
// [-128, 127].
Status MatMulEigenInt8(const std::int8_t* w, const std::int32_t* bias, const std::int8_t* x,
                       std::int8_t* y, std::int32_t m, std::int32_t n, std::int32_t k,
                       std::uint8_t has_bias, std::uint8_t relu, std::int32_t e);
// The same on 16-bit values, clamped to [-2047, 2047].
Status MatMulInt16(const std::int16_t* w, const std::int32_t* bias, const std::int16_t* x,
                   std::int16_t* y, std::int32_t m, std::int32_t n, std::int32_t k,
                   std::uint8_t has_bias, std::uint8_t relu, std::int32_t e);

// Moves an accumulator of fraction length fa + fb to fraction length
// fa + fb + e: e < 0 rounds (halves toward +inf) and shifts right, e > 0
// shifts left (saturating). Shifts beyond 31 are clamped to 31.
std::int64_t Requantize(std::int64_t s, std::int32_t e);
std::int8_t ClampInt8(std::int64_t v);
// Fixed-point 16-bit results stay within [-2047, 2047].
std::int16_t ClampInt16(std::int64_t v);

// Runs one stripe [b, e) of output rows through a GEMM kernel.
template <typename TA, typename TC>
class ThreadBodyConvGemm : public ThreadLoopBody {
 public:
  ThreadBodyConvGemm(const TA* a, TC* c, const float* b, const float* bias, std::int32_t relu,
                     std::int32_t n, std::int32_t k, std::int32_t shift, std::int32_t x,
                     std::int32_t y, std::int32_t z, GemmKernel kernel)
      : a_(a), c_(c), b_(b), bias_(bias), relu_(relu), n_(n), k_(k), shift_(shift), x_(x),
        y_(y), z_(z), kernel_(std::move(kernel)) {}
  void operator()(const Range& rows) const override {
    kernel_(a_ + static_cast<std::int64_t>(rows.start) * k_,
            c_ + static_cast<std::int64_t>(rows.start) * n_, b_, bias_, shift_, relu_,
            rows.size(), k_, n_, x_, y_, z_);
  }

 private:
  const TA* a_;
  TC* c_;
  const float* b_;
  const float* bias_;
  std::int32_t relu_, n_, k_, shift_, x_, y_, z_;
  GemmKernel kernel_;
};

// Products below 131,072 multiply-adds run on the calling thread; larger
// ones in blocks of four rows (the kernels' tile height, so no block leaves
// single rows behind) on the network's pool.
constexpr std::int64_t kParallelGemmWork = 131072;
void RunConvGemm(GemmKernel kernel, const float* a, float* c, const float* b, const float* bias,
                 std::int32_t shift, std::int32_t relu, std::int32_t m, std::int32_t k,
                 std::int32_t n, std::int32_t x, std::int32_t y, std::int32_t z, Net* net);

// RunConvGemm for the AVX panel kernel (weights packed by
// pack_weight_panels_float, N a multiple of 4): on the pool the output is
// cut into tiles of rows and column panels, so a few rows of a batch still
// spread over every thread and each thread reads only its panels of the
// weights rather than all of them. The bits are gemm_float_avx_dispatch's.
void RunPanelGemm(const float* a, float* c, const float* b, const float* bias, std::int32_t relu,
                  std::int32_t m, std::int32_t k, std::int32_t n, Net* net);

}  // namespace ferrolin
