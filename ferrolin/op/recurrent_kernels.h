// The kernels of the recurrent layers: the accumulating matrix product
// C += A B^T (row-major, B holding one row per output) in a plain form and
// an AVX form with a fixed reduction order, chosen once by the processor
// probe, and the element-wise vector operations and activations. The tanh
// here is always 2 s(2x) - 1 through the logistic s.
#pragma once

#include <cstdint>

namespace ferrolin {

// C[i][j] += sum over k of A[i][k] B[j][k]: the AVX form when CpuHasAvxFma,
// else the plain one.
void GemmNT(std::uint32_t m, std::uint32_t n, std::uint32_t k, const float* a, const float* b,
            float* c);
// For each i, j: s = sum in k order of rounded products, then C = s + C.
void GemmNTPlain(std::uint32_t m, std::uint32_t n, std::uint32_t k, const float* a,
                 const float* b, float* c);
// The AVX form (needs CpuHasAvxFma): blocks of 16 from the last to the
// first, folded by pairwise horizontal additions into eight lanes, one more
// block of 8 when K mod 16 >= 8, the lanes reduced, then the tail in order.
void AvxMatMulAccumulate(std::uint32_t m, std::uint32_t n, std::uint32_t k, const float* a,
                         const float* b, float* c);
// The name the recurrent layers' callers know it by.
inline void AvxGemmNT(std::uint32_t m, std::uint32_t n, std::uint32_t k, const float* a,
                      const float* b, float* c) {
  AvxMatMulAccumulate(m, n, k, a, b, c);
}

void VecCopy(float* dst, const float* src, std::uint32_t n);
// dst = a * b; with a null dst, a = a * b.
void VecMul(float* dst, float* a, const float* b, std::uint32_t n);
void VecAdd(float* a, const float* b, std::uint32_t n);
void VecSub(float* a, const float* b, std::uint32_t n);
// a = a + b * c.
void VecMulAdd(float* a, const float* b, const float* c, std::uint32_t n);

float Sigmoid(float x);
// (2x + 5) / 10 clamped to 0 .. 1.
float HardSigmoid(float x);
void SigmoidInPlace(float* a, std::uint32_t n);
void HardSigmoidInPlace(float* a, std::uint32_t n);
void TanhInPlace(float* a, std::uint32_t n);
void TanhCopy(float* dst, const float* src, std::uint32_t n);
// a = a when 0 < a, else +0 (NaN and -0 too).
void ReluInPlace(float* a, std::uint32_t n);

using VecActivation = void (*)(float* a, std::uint32_t n);

}  // namespace ferrolin
