#include "common_util/cpu_features.h"

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#endif

namespace kivocore {
namespace {

CpuFeatures Probe() {
  CpuFeatures f;
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  f.sse41 = __builtin_cpu_supports("sse4.1");
  f.avx2 = __builtin_cpu_supports("avx2");
  f.fma = __builtin_cpu_supports("fma");
  f.avx512f = __builtin_cpu_supports("avx512f");
  f.pclmul = __builtin_cpu_supports("pclmul");
  f.aes = __builtin_cpu_supports("aes");
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  int regs[4];
  __cpuid(regs, 1);
  const int ecx = regs[2];
  f.sse41 = (ecx >> 19) & 1;
  f.pclmul = (ecx >> 1) & 1;
  f.aes = (ecx >> 25) & 1;
  // AVX needs the OS to save the wide registers (OSXSAVE and XCR0 bits 1-2).
  const bool osAvx = ((ecx >> 27) & 1) && ((ecx >> 28) & 1) && (_xgetbv(0) & 6) == 6;
  f.fma = osAvx && ((ecx >> 12) & 1);
  __cpuidex(regs, 7, 0);
  f.avx2 = osAvx && ((regs[1] >> 5) & 1);
  // AVX-512 also needs the opmask and upper register states (XCR0 bits 5-7).
  const bool osAvx512 = osAvx && (_xgetbv(0) & 0xe6) == 0xe6;
  f.avx512f = osAvx512 && ((regs[1] >> 16) & 1);
#endif
  return f;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = Probe();
  return features;
}

}  // namespace kivocore
