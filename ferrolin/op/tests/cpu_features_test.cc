#include "ferrolin/op/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace ferrolin {
namespace {

[[maybe_unused]] bool CpuinfoHasFlag(const std::string& flag) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string w;
    while (words >> w) {
      if (w == flag) return true;
    }
    return false;
  }
  return false;
}

// What the probe should find: the AVX and FMA flags on x86 unless the run
// turned them off through FERROLIN_NO_AVX; elsewhere never (under emulation
// /proc/cpuinfo may describe the x86 host).
bool ExpectAvxFma() {
#if defined(__x86_64__) || defined(__i386__)
  if (AvxFmaDisabledByEnvironment(std::getenv("FERROLIN_NO_AVX"))) return false;
  return CpuinfoHasFlag("avx") && CpuinfoHasFlag("fma");
#else
  return false;
#endif
}

// AVX-512 F, DQ, BW and VL on top of AVX/FMA, unless FERROLIN_NO_AVX512 (or
// FERROLIN_NO_AVX) turned it off.
bool ExpectAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  if (!ExpectAvxFma()) return false;
  if (AvxFmaDisabledByEnvironment(std::getenv("FERROLIN_NO_AVX512"))) return false;
  return CpuinfoHasFlag("avx512f") && CpuinfoHasFlag("avx512dq") && CpuinfoHasFlag("avx512bw") &&
         CpuinfoHasFlag("avx512vl");
#else
  return false;
#endif
}

TEST(CpuFeatures, Avx512AgreesWithCpuinfoAndBothSwitches) {
  EXPECT_EQ(CpuHasAvx512(), ExpectAvx512());
  SetAvx512DisabledForTesting(true);
  EXPECT_FALSE(CpuHasAvx512());
  EXPECT_EQ(CpuHasAvxFma(), ExpectAvxFma());
  SetAvx512DisabledForTesting(false);
  // Without AVX/FMA there is no AVX-512 either.
  SetAvxFmaDisabledForTesting(true);
  EXPECT_FALSE(CpuHasAvx512());
  SetAvxFmaDisabledForTesting(false);
  EXPECT_EQ(CpuHasAvx512(), ExpectAvx512());
}

TEST(CpuFeatures, AgreesWithCpuinfoOrTheOverride) {
  EXPECT_EQ(CpuHasAvxFma(), ExpectAvxFma());
  EXPECT_EQ(CpuHasAvxFma(), CpuHasAvxFma());
  SetAvxFmaDisabledForTesting(true);
  EXPECT_FALSE(CpuHasAvxFma());
  SetAvxFmaDisabledForTesting(false);
  EXPECT_EQ(CpuHasAvxFma(), ExpectAvxFma());
}

TEST(CpuFeatures, EnvironmentValuesThatTurnAvxOff) {
  const struct {
    const char* value;
    bool off;
  } cases[] = {{nullptr, false}, {"", false},   {"0", false},
               {"1", true},      {"yes", true}, {"00", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(AvxFmaDisabledByEnvironment(c.value), c.off) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace ferrolin
