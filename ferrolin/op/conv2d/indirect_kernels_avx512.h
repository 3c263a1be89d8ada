// The AVX-512 micro-kernels of the indirect convolution, built in a file of
// their own with AVX-512 code generation (x86 only) and chosen only when
// CpuHasAvx512() holds. They take the IndirectKernel arguments, on weights
// packed in blocks of 16, 32 or 64 channels (the number in the name), and
// give every output the bits of the 8-channel kernels: bias, then the taps
// in order, then the channels in order, each by one fused multiply-add.
#pragma once

#include <cstdint>

namespace ferrolin {

void indirect_gemm_6x16_float_avx512(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                     std::int64_t ks6, const float* const* entries, const float* w,
                                     float* out, const float* bias, std::int64_t row_stride,
                                     std::int64_t col_stride, std::int32_t relu,
                                     std::int64_t input_offset);
void indirect_gemm_6x32_float_avx512(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                     std::int64_t ks6, const float* const* entries, const float* w,
                                     float* out, const float* bias, std::int64_t row_stride,
                                     std::int64_t col_stride, std::int32_t relu,
                                     std::int64_t input_offset);
void indirect_gemm_6x64_float_avx512(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                     std::int64_t ks6, const float* const* entries, const float* w,
                                     float* out, const float* bias, std::int64_t row_stride,
                                     std::int64_t col_stride, std::int32_t relu,
                                     std::int64_t input_offset);

}  // namespace ferrolin
