#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor_output.h"

#include <algorithm>

namespace webrtcimported {

namespace {

float SumOfSquares(kivocore::span<const float> v) {
  float sum = 0.f;
  for (float value : v) sum += value * value;
  return sum;
}

float MaxAbs(const std::array<float, kBlockSize>& v) {
  const auto extremes = std::minmax_element(v.begin(), v.end());
  return std::max(*extremes.second, -*extremes.first);
}

}  // namespace

void SubtractorOutput::ComputeMetrics(kivocore::span<const float> y,
                                      kivocore::span<const float> x) {
  y2 = SumOfSquares(y);
  x2 = 2.f * SumOfSquares(x);
  e2_main = SumOfSquares(e_main);
  e2_shadow = std::max(SumOfSquares(e_shadow), kMinShadowErrorEnergy);
  s2_shadow = SumOfSquares(s_shadow);
  es_shadow = 0.f;
  for (size_t k = 0; k < kBlockSize; ++k) es_shadow += e_shadow[k] * s_shadow[k];
  s_main_max_abs = MaxAbs(s_main);
  s_shadow_max_abs = MaxAbs(s_shadow);
}

}  // namespace webrtcimported
