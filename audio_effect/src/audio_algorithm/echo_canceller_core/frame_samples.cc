#include "audio_effect/src/audio_algorithm/echo_canceller_core/frame_samples.h"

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
  for (float& v : samples) {
    if (!std::isfinite(v)) {
      v = 0.f;
    } else if (v > 32767.f) {
      v = 32767.f;
    } else if (v < -32768.f) {
      v = -32768.f;
    }
  }
}

}  // namespace webrtcimported
