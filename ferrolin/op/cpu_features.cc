#include "ferrolin/op/cpu_features.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ferrolin {
namespace {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("xsave"))) unsigned long long ReadXcr0() {
  unsigned int eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<unsigned long long>(edx) << 32) | eax;
}
#endif

bool Probe() {
  const char* no_avx = std::getenv("FERROLIN_NO_AVX");
  if (no_avx != nullptr && std::strcmp(no_avx, "1") == 0) return false;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  if (eax < 1) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  const bool avx = (ecx >> 28) & 1u;
  const bool fma = (ecx >> 12) & 1u;
  const bool osxsave = (ecx >> 27) & 1u;
  bool ymm = false;
  if (osxsave && avx) ymm = (ReadXcr0() & 6u) == 6u;
  return avx && fma && ymm;
#else
  return false;
#endif
}

}  // namespace

bool CpuHasAvxFma() {
  // A function-local static is initialised once, even when first calls race.
  static const bool has = Probe();
  return has;
}

}  // namespace ferrolin
