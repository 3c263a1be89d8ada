#include "ferrolin/op/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace ferrolin {
namespace {

bool CpuinfoHasFlag(const std::string& flag) {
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

TEST(CpuFeatures, AgreesWithCpuinfoOrTheOverride) {
  const char* no_avx = std::getenv("FERROLIN_NO_AVX");
  if (no_avx != nullptr && std::strcmp(no_avx, "1") == 0) {
    EXPECT_FALSE(CpuHasAvxFma());
    return;
  }
  EXPECT_EQ(CpuHasAvxFma(), CpuinfoHasFlag("avx") && CpuinfoHasFlag("fma"));
  EXPECT_EQ(CpuHasAvxFma(), CpuHasAvxFma());
}

}  // namespace
}  // namespace ferrolin
