#include "common_util/finite_samples.h"

#include <algorithm>

namespace kivocore {

bool makeSamplesFinite(span<float> samples) {
  bool changed = false;
  for (float& x : samples) {
    if (std::fabs(x) <= kMaxSampleMagnitude) continue;
    x = finiteSample(x);
    changed = true;
  }
  return changed;
}

void copyFiniteSamples(span<const float> from, span<float> to) {
  const size_t n = std::min(from.size(), to.size());
  for (size_t i = 0; i < n; ++i) to[i] = finiteSample(from[i]);
}

}  // namespace kivocore
