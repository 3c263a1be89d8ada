// The instruction sets a test can hold the runtime's kernels to on the
// machine it runs on, widest first, and a scope that holds them there. Code
// that chooses its kernel at load keeps its choice: build what is under
// test inside the scope.
#pragma once

#include <vector>

#include "ferrolin/op/cpu_features.h"

namespace ferrolin_test {

enum class SimdLevel { kAvx512, kAvxFma, kBaseline };

inline const char* SimdName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kAvx512:
      return "AVX-512";
    case SimdLevel::kAvxFma:
      return "AVX/FMA";
    default:
      return "baseline";
  }
}

// Every level this machine (and the run's environment) allows.
inline std::vector<SimdLevel> SimdLevels() {
  std::vector<SimdLevel> levels;
  if (ferrolin::CpuHasAvx512()) levels.push_back(SimdLevel::kAvx512);
  if (ferrolin::CpuHasAvxFma()) levels.push_back(SimdLevel::kAvxFma);
  levels.push_back(SimdLevel::kBaseline);
  return levels;
}

class ScopedSimdLevel {
 public:
  explicit ScopedSimdLevel(SimdLevel level) {
    ferrolin::SetAvxFmaDisabledForTesting(level == SimdLevel::kBaseline);
    ferrolin::SetAvx512DisabledForTesting(level != SimdLevel::kAvx512);
  }
  ~ScopedSimdLevel() {
    ferrolin::SetAvxFmaDisabledForTesting(false);
    ferrolin::SetAvx512DisabledForTesting(false);
  }
  ScopedSimdLevel(const ScopedSimdLevel&) = delete;
  ScopedSimdLevel& operator=(const ScopedSimdLevel&) = delete;
};

}  // namespace ferrolin_test
