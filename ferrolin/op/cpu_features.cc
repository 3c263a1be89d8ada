/*
 * Decides whether AVX with FMA, and AVX-512 on top of it, may be used, from the environment, CPUID
 * and the register state the system saves. Each probe runs once and its answer is kept, while the
 * test switches are atomics read on later calls, so they can be flipped without probing again.
 */
#include "ferrolin/op/cpu_features.h"

#include <atomic>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ferrolin {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// XGETBV faults unless the system has set OSXSAVE, so callers establish that bit first.
__attribute__((target("xsave"))) unsigned long long ReadXcr0() {
  unsigned int eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<unsigned long long>(edx) << 32) | eax;
}
#endif

std::atomic<bool> g_disabled{false};
std::atomic<bool> g_avx512_disabled{false};

bool Probe() {
  if (AvxFmaDisabledByEnvironment(std::getenv("FERROLIN_NO_AVX"))) return false;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  if (eax < 1) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  const bool avx = (ecx >> 28) & 1u;
  const bool fma = (ecx >> 12) & 1u;
  const bool osxsave = (ecx >> 27) & 1u;
  bool ymm = false;
  // Bits 1 and 2 of XCR0 are the XMM and YMM state.
  if (osxsave && avx) ymm = (ReadXcr0() & 6u) == 6u;
  return avx && fma && ymm;
#else
  return false;
#endif
}

bool ProbeAvx512() {
  if (AvxFmaDisabledByEnvironment(std::getenv("FERROLIN_NO_AVX512"))) return false;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  if (eax < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool f = (ebx >> 16) & 1u;
  const bool dq = (ebx >> 17) & 1u;
  const bool bw = (ebx >> 30) & 1u;
  const bool vl = (ebx >> 31) & 1u;
  // XMM, YMM, the opmask registers, the upper halves of ZMM0-15 and ZMM16-31.
  return f && dq && bw && vl && (ReadXcr0() & 0xe6u) == 0xe6u;
#else
  return false;
#endif
}

}  // namespace

bool AvxFmaDisabledByEnvironment(const char* value) {
  return value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
}

bool CpuHasAvxFma() {
  // A function-local static is initialised once, even when first calls race.
  static const bool has = Probe();
  return has && !g_disabled.load(std::memory_order_relaxed);
}

void SetAvxFmaDisabledForTesting(bool disabled) {
  g_disabled.store(disabled, std::memory_order_relaxed);
}

bool CpuHasAvx512() {
  if (!CpuHasAvxFma()) return false;
  // Reached only after CpuHasAvxFma() held, which is what lets ProbeAvx512 read XCR0 without
  // testing OSXSAVE itself.
  static const bool has = ProbeAvx512();
  return has && !g_avx512_disabled.load(std::memory_order_relaxed);
}

void SetAvx512DisabledForTesting(bool disabled) {
  g_avx512_disabled.store(disabled, std::memory_order_relaxed);
}

}  // namespace ferrolin
