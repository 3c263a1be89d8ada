/*
 * Turns the attached params into settings and the stored beat times into copies or sample
 * positions.
 */
#include "kivo_engine/src/engine/retarget_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivo {

int RetargetContext::Parse(const SubmodelPack&) {
  const JsonTree& p = params();
  stamp = JsonGetBool(p, "stamp", false);
  // Parsing again without this key keeps the previous value, whereas the other two settings fall
  // back to their defaults.
  if (JsonHas(p, "target_secs")) target_secs = JsonGetFloat(p, "target_secs", 0.0f);
  num_retries = JsonGetInt(p, "num_retries", 5);
  return 0;
}

void RetargetContext::GetStamps(std::unique_ptr<float[]>* out, int* count) const {
  if (out != nullptr) {
    out->reset(new float[beat_times.size()]);
    std::copy(beat_times.begin(), beat_times.end(), out->get());
  }
  if (count != nullptr) *count = GetStampCount();
}

int RetargetContext::BeatSample(int k) const {
  if (beat_times.empty() || k >= GetStampCount()) return -1;
  const float at = beat_times[k < 0 ? beat_times.size() - 1 : static_cast<size_t>(k)] *
                   static_cast<float>(analysis_sample_rate);
  // A float beyond the int range has no int to truncate to.
  if (std::isnan(at)) return -1;
  // 2^31 is exact in float but 2147483647 is not, so the limit is tested with >= to keep the cast
  // below in range.
  if (at >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (at <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(at);
}

}  // namespace kivo
