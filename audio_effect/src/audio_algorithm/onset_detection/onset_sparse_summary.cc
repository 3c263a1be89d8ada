#include "audio_effect/src/audio_algorithm/onset_detection/onset_sparse_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Bins are walked, not stored, so a tiny interval over a long stream costs no
// more than the onsets themselves.
std::vector<ostrel::Feature> sparseOnsetSummary(const std::vector<TimedValue>& onsets,
                                                float interval) {
  std::vector<ostrel::Feature> summary;
  const float tolerance = interval / 8.0f;
  const double lastBin = std::floor(static_cast<double>(onsets.back().first / interval));
  const int64_t bins = lastBin > static_cast<double>(std::numeric_limits<int64_t>::max() / 2)
                           ? std::numeric_limits<int64_t>::max() / 2
                           : static_cast<int64_t>(lastBin);
  int64_t i = 1;
  size_t j = 0;
  bool filled = false;  // whether bin i holds an onset yet
  TimedValue best;
  auto close = [&] {
    if (filled) summary.push_back(ostrel::Feature{best.first * 1000.0f, 0.0f, {best.second}});
    filled = false;
  };
  while (i <= bins && j < onsets.size()) {
    const TimedValue& onset = onsets[j];
    const float t = onset.first;
    const float centre = interval * static_cast<float>(i);
    if (centre - tolerance <= t && t < centre + tolerance) {
      if (!filled || best < onset) best = onset;
      filled = true;
      ++j;
    } else if (t > centre + tolerance) {
      close();
      // Skip the empty bins before this onset at once.
      const double ahead = std::floor(static_cast<double>((t - tolerance) / interval)) - 1.0;
      const int64_t skipTo =
          ahead > static_cast<double>(bins) ? bins : static_cast<int64_t>(std::max(ahead, 0.0));
      i = std::max(i + 1, skipTo);
    } else {
      ++j;
    }
  }
  close();
  return summary;
}
