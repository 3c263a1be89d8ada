// Tells which optional instruction sets the running CPU offers, so that a
// kernel with SIMD variants can choose one once, at construction.
#pragma once

namespace kivocore {

struct CpuFeatures {
  bool sse41 = false;
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;  // AVX-512 Foundation, with the OS saving its registers
  bool pclmul = false;  // carry-less multiply
  bool aes = false;     // AES round instructions
};

// Probed on first use; every later call answers the same object.
const CpuFeatures& cpuFeatures();

}  // namespace kivocore
