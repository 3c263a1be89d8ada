#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

#include <cstring>

namespace webrtcimported {

int32_t DetectOptimization() { return kAec3OptimizationSse2; }

float FastApproxLog2f(float v) {
  static_assert(sizeof(uint32_t) == sizeof(float), "float must be 32 bits");
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return static_cast<float>(bits) * 1.1920929e-7f - 126.942696f;
}

float Log2TodB(float v) { return static_cast<float>(v * 3.010299956639812); }

}  // namespace webrtcimported
