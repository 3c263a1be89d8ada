/*
 * Reduces one block to scalar energies and peaks; the estimate and error arrays have no initial
 * values, so both filters' results must be stored first.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor_output.h"

#include <algorithm>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_math.h"

namespace webrtcimported {

using block_math::Dot;
using block_math::MaxAbs;
using block_math::SumOfSquares;

// x2 is twice the render energy, and an all-zero shadow error still gives e2_shadow 12800, while
// e2_main can be 0.
void SubtractorOutput::ComputeMetrics(kivocore::span<const float> y,
                                      kivocore::span<const float> x) {
  y2 = SumOfSquares(y);
  x2 = 2.f * SumOfSquares(x);
  e2_main = SumOfSquares(e_main);
  e2_shadow = std::max(SumOfSquares(e_shadow), kMinShadowErrorEnergy);
  s2_shadow = SumOfSquares(s_shadow);
  es_shadow = Dot(e_shadow, s_shadow);
  s_main_max_abs = MaxAbs(s_main);
  s_shadow_max_abs = MaxAbs(s_shadow);
}

}  // namespace webrtcimported
