// The indirect convolution's buffer, packing and micro-kernels.
#include "ferrolin/op/conv2d/indirect_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ferrolin/op/conv2d/indirect_kernels_avx512.h"
#include "ferrolin/op/cpu_features.h"

namespace ferrolin {
namespace {

// Each output pixel has 9 pointers, one per tap, and pixels are grouped in tiles of 6. Nine
// outputs need two tiles, hence 9 x 12 slots.
TEST(IndirectBuffer, PaddingTapsPointAtZerosAndTailsRepeatTheLastPixel) {
  // 3x3 input, 3x3 kernel, pad 1: 9 outputs, two tiles (the second partial).
  std::vector<float> input(9 * 2), zero(2, 0.0f);
  std::vector<const float*> buffer(9 * 12);
  init_indirection_buffer(buffer.data(), input.data(), zero.data(), 3, 3, 8, 3, 3, 3, 3, 1, 1, 1, 1,
                          1, 1, 6);
  auto entry = [&](int p, int tap) {
    // Within a tile the six pointers of one tap are adjacent. Pixel 8, tap 8 is in the tile
    // starting at 6, at slot 6 * 9 + 8 * 6 + 2 = 104.
    const int p0 = p / 6 * 6;
    return buffer[static_cast<size_t>(p0 * 9 + tap * 6 + p % 6)];
  };
  EXPECT_EQ(entry(0, 0), zero.data());   // above and left of the input
  EXPECT_EQ(entry(0, 4), input.data());  // the centre tap of pixel 0
  // Pixel 4 is the centre (1, 1), and its last tap reads (2, 2), which is input pixel 8 of two
  // channels.
  EXPECT_EQ(entry(4, 8), input.data() + 8 * 2);
  EXPECT_EQ(entry(8, 8), zero.data());  // below and right
  for (int tap = 0; tap < 9; ++tap) {
    // Slots 9 to 11 stand for no output, yet they hold readable pointers, those of pixel 8.
    for (int r = 9; r < 12; ++r) EXPECT_EQ(entry(r, tap), entry(8, tap));
  }
}

TEST(IndirectWeights, PackedInBlocksOfEightWithZerosAfterANarrowBlock) {
  // 10 channels, 2 taps, 3 input channels.
  const int nc = 10, ks = 2, kc = 3;
  std::vector<float> w(nc * ks * kc);
  // Values start at 1, so no real weight can be mistaken for the zeros of the padding.
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i + 1);
  std::vector<float> out(16 * ks * kc, 0.0f);
  pack_indirect_weights_float(1, nc, ks, kc, 8, w.data(), out.data());
  for (int b = 0; b < 2; ++b)
    for (int t = 0; t < ks; ++t)
      for (int c = 0; c < kc; ++c)
        for (int j = 0; j < 8; ++j) {
          // The source order is output channel, tap, input channel; the packed order is block,
          // tap, input channel, then the 8 lanes. Channel 9, tap 1, input channel 2 is w[59] = 60,
          // and goes to block 1, lane 1, at out[89]. Lanes 2 to 7 of block 1 have no channel and
          // must be zero.
          const int ch = b * 8 + j;
          const float want = ch < nc ? w[(ch * ks + t) * kc + c] : 0.0f;
          EXPECT_EQ(out[((b * ks + t) * kc + c) * 8 + j], want);
        }
}

TEST(IndirectKernels, AvxIsItsScalarForm) {
  if (!CpuHasAvxFma()) GTEST_SKIP() << "no AVX+FMA";
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  const int ks = 3, kc = 5;
  std::vector<float> inputs(6 * 8);
  for (float& v : inputs) v = d(rng);
  std::vector<const float*> entries(ks * 6);
  // Tap t of row r points at pixel (t + r) % 6, so the rows of a tile read different pixels and a
  // mixed-up row or tap changes the result.
  for (int t = 0; t < ks; ++t)
    for (int r = 0; r < 6; ++r) entries[t * 6 + r] = inputs.data() + ((t + r) % 6) * 8;
  std::vector<float> w(ks * kc * 8), bias(8);
  for (float& v : w) v = d(rng);
  for (float& v : bias) v = d(rng);
  for (int mr : {1, 4, 6}) {
    for (int nc : {1, 3, 8}) {
      for (int relu : {0, 1}) {
        // The stride of 10 leaves gaps after the 8 columns. Both buffers start at 7, so comparing
        // them whole also shows a write by one kernel that the other does not make.
        std::vector<float> a(6 * 10, 7.0f), b(6 * 10, 7.0f);
        indirect_gemm_6x8_float_avx(mr, nc, kc, ks * 6, entries.data(), w.data(), a.data(),
                                    bias.data(), 10, 8, relu, 2);
        indirect_gemm_6x8_float_reference(mr, nc, kc, ks * 6, entries.data(), w.data(), b.data(),
                                          bias.data(), 10, 8, relu, 2);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << mr << " " << nc;
      }
    }
  }
}

// The wide kernels against the kernels' arithmetic written out, on weights
// packed in blocks of 16, 32 and 64: partial tiles, narrow blocks (the
// tail masked), ReLU with NaN and -0 among the outputs.
TEST(IndirectKernels, Avx512FormsAreTheScalarForm) {
  if (!CpuHasAvx512()) GTEST_SKIP() << "no AVX-512";
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  const int ks = 3, kc = 5, stride = 70;
  std::vector<float> inputs(6 * 8);
  for (float& v : inputs) v = d(rng);
  // Float 3 of pixel 0 is input channel 1 once the offset of 2 is applied. Rows 0, 4 and 5 reach
  // that pixel through one of their three taps and become NaN; rows 1 to 3 stay finite.
  inputs[3] = std::nanf("");
  std::vector<const float*> entries(ks * 6);
  for (int t = 0; t < ks; ++t)
    for (int r = 0; r < 6; ++r) entries[t * 6 + r] = inputs.data() + ((t + r) % 6) * 8;
  const struct {
    int nr;
    IndirectKernel fn;
  } kernels[] = {{16, &indirect_gemm_6x16_float_avx512},
                 {32, &indirect_gemm_6x32_float_avx512},
                 {64, &indirect_gemm_6x64_float_avx512}};
  for (const auto& kern : kernels) {
    std::vector<float> w(ks * kc * kern.nr), bias(kern.nr);
    for (float& v : w) v = d(rng);
    for (float& v : bias) v = d(rng);
    for (int mr : {1, 5, 6}) {
      for (int nc : {1, 9, 16, 17, kern.nr - 1, kern.nr}) {
        // The list of widths is shared by the three kernels, and 17 does not fit a block of 16.
        if (nc > kern.nr) continue;
        // Padding as the packing leaves it past a narrow block.
        std::vector<float> wp = w;
        for (int i = 0; i < ks * kc; ++i)
          for (int j = nc; j < kern.nr; ++j) wp[i * kern.nr + j] = 0.0f;
        for (int relu : {0, 1}) {
          std::vector<float> got(6 * stride, 7.0f), want(6 * stride, 7.0f);
          kern.fn(mr, nc, kc, ks * 6, entries.data(), wp.data(), got.data(), bias.data(), stride,
                  kern.nr, relu, 2);
          for (int r = 0; r < mr; ++r) {
            for (int j = 0; j < nc; ++j) {
              float s = bias[j];
              // The order of the fused steps is part of the contract: another order of taps or
              // channels rounds differently and fails the bit comparison.
              for (int t = 0; t < ks; ++t)
                for (int c = 0; c < kc; ++c)
                  s = std::fmaf(entries[t * 6 + r][2 + c], wp[(t * kc + c) * kern.nr + j], s);
              want[r * stride + j] = relu != 0 ? (s > 0.0f ? s : 0.0f) : s;
            }
          }
          // The whole buffer is checked, so rows past mr and columns past nc must still hold 7.
          // NaN outputs are compared as NaN without regard to their payload bits; the rest must
          // match exactly, the sign of zero included.
          for (size_t i = 0; i < got.size(); ++i) {
            if (std::isnan(want[i])) {
              EXPECT_TRUE(std::isnan(got[i])) << i;
            } else {
              EXPECT_EQ(std::memcmp(&got[i], &want[i], 4), 0)
                  << kern.nr << " " << mr << " " << nc << " " << relu << " at " << i;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ferrolin
