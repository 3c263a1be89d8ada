/*
 * Maps sample rates to the canceller's bands, picks the vector form its loops run in, and converts
 * between linear, log2 and dB values.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

#include <algorithm>
#include <cstring>

namespace webrtcimported {

size_t NumBandsForRate(int sample_rate_hz) {
  // Rates the canceller does not run at still get a band count it can hold.
  const int bands = sample_rate_hz == 8000 ? 1 : sample_rate_hz / 16000;
  // Integer division and the clamp settle odd rates: 44100 gives 2, 96000 gives 6 and is cut to 3,
  // and 0 is raised to 1.
  return static_cast<size_t>(std::min(std::max(bands, 1), static_cast<int>(kMaxNumBands)));
}

int LowestBandRate(int sample_rate_hz) { return sample_rate_hz == 8000 ? 8000 : 16000; }

bool ValidFullBandRate(int sample_rate_hz) {
  return sample_rate_hz == 8000 || sample_rate_hz == 16000 || sample_rate_hz == 32000 ||
         sample_rate_hz == 48000;
}

int32_t DetectOptimization() { return kAec3OptimizationSse2; }

int32_t DetectMatchedFilterOptimization() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return kAec3OptimizationAvx2;
#endif
  return DetectOptimization();
}

float FastApproxLog2f(float v) {
  static_assert(sizeof(uint32_t) == sizeof(float), "float must be 32 bits");
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  // For v = 1 the bits times 2^-23 give 127, so the result is 0.0573 rather than 0.
  return static_cast<float>(bits) * 1.1920929e-7f - 126.942696f;
}

float Log2TodB(float v) { return static_cast<float>(v * 3.010299956639812); }

}  // namespace webrtcimported
