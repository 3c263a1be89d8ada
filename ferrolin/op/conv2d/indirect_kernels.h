// The indirect convolution's building blocks: the indirection buffer (for
// every tile of 6 output pixels and every kernel tap, the address of the
// input pixel the tap reads, or of a zero buffer in the padding), the
// weight packing into blocks of output channels, and the micro-kernels that
// multiply one tile by one block. Every output is bias, then the taps in
// order, then the channels in order, each by one fused multiply-add.
#pragma once

#include <cstdint>

namespace ferrolin {

// (mr rows used, nc channels used, kc channels per tap, ks * 6 entries per
// tile, the tile's entries, the block's packed weights, output of row 0,
// the block's nc bias values, row stride, column stride (unused), relu,
// input offset in floats added to every entry).
using IndirectKernel = void (*)(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                std::int64_t ks6, const float* const* entries, const float* w,
                                float* out, const float* bias, std::int64_t row_stride,
                                std::int64_t col_stride, std::int32_t relu,
                                std::int64_t input_offset);

void indirect_gemm_6x8_float_avx(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                 std::int64_t ks6, const float* const* entries, const float* w,
                                 float* out, const float* bias, std::int64_t row_stride,
                                 std::int64_t col_stride, std::int32_t relu,
                                 std::int64_t input_offset);
// Blocks of 4 channels (weights packed with nr 4) on 128-bit vectors.
void indirect_gemm_6x4_float_fma(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                 std::int64_t ks6, const float* const* entries, const float* w,
                                 float* out, const float* bias, std::int64_t row_stride,
                                 std::int64_t col_stride, std::int32_t relu,
                                 std::int64_t input_offset);
// The scalar form of the 8-channel kernel.
void indirect_gemm_6x8_float_reference(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                       std::int64_t ks6, const float* const* entries,
                                       const float* w, float* out, const float* bias,
                                       std::int64_t row_stride, std::int64_t col_stride,
                                       std::int32_t relu, std::int64_t input_offset);

// Fills ks * roundup(Hout * Wout, tile) entries; rows past the last pixel
// repeat it. stride_bytes is the distance between input pixels.
void init_indirection_buffer(const float** buffer, const float* input, const float* zero,
                             std::uint64_t in_h, std::uint64_t in_w, std::uint64_t stride_bytes,
                             std::uint64_t out_h, std::uint64_t out_w, std::uint64_t kernel_h,
                             std::uint64_t kernel_w, std::uint64_t stride_h,
                             std::uint64_t stride_w, std::uint64_t dilation_h,
                             std::uint64_t dilation_w, std::uint64_t pad_top,
                             std::uint64_t pad_left, std::uint64_t tile);

// w: per group nc rows of ks * kc; out, per group and block of nr channels,
// for each tap and channel nr values (zeros left for a narrow block).
void pack_indirect_weights_float(std::uint64_t groups, std::uint64_t nc, std::uint64_t ks,
                                 std::uint64_t kc, std::uint64_t nr, const float* w, float* out);
void pack_indirect_weights_int16(std::uint64_t nc, std::uint64_t ks, std::uint64_t kc,
                                 std::uint64_t nr, const std::int16_t* w, std::int16_t* out);
// Blocks of 8 channels and chunks of 8 input bytes only; per block, tap and
// chunk one 64-byte tile: bytes 0-3 of channels 0-3, bytes 4-7 of channels
// 0-3, bytes 0-3 of channels 4-7, bytes 4-7 of channels 4-7.
void pack_indirect_weights_int8(std::uint64_t nc, std::uint64_t ks, std::uint64_t kc,
                                std::uint64_t unused, const std::int8_t* w, std::int8_t* out);

}  // namespace ferrolin
