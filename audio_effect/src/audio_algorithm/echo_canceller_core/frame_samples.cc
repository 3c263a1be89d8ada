#include "audio_effect/src/audio_algorithm/echo_canceller_core/frame_samples.h"

#include <algorithm>
#include <cmath>

namespace webrtcimported {

bool IsFrameOfShape(const std::vector<std::vector<float>>& frame, size_t num_bands,
                    size_t frame_length) {
  if (frame.size() != num_bands) return false;
  for (const auto& band : frame) {
    if (band.size() != frame_length) return false;
  }
  return true;
}

void LimitToSampleRange(kivocore::span<float> samples) {
  // Without branches, so that the loop runs in vector lanes: the same values
  // as clamping finite samples and zeroing the rest one by one.
  for (float& v : samples) {
    v = std::isfinite(v) ? std::min(std::max(v, -32768.f), 32767.f) : 0.f;
  }
}

}  // namespace webrtcimported
