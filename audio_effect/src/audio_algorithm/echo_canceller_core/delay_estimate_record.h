// The delay estimate that travels from the lag aggregator through the delay
// estimator and the render delay controller to the block processor.
// has_estimate tells an estimate from none, so that a delay of 0 is a valid
// estimate (an echo within the first block).
#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtcimported {

struct DelayEstimateRecord {
  enum class Quality : int32_t { kInitial = 0, kConverged = 1 };

  DelayEstimateRecord() = default;
  DelayEstimateRecord(Quality quality, size_t delay)
      : has_estimate(true), quality(quality), delay(delay) {}

  bool has_estimate = false;
  Quality quality = Quality::kInitial;
  size_t delay = 0;
  size_t blocks_since_last_change = 0;
  size_t blocks_since_last_update = 0;
};

}  // namespace webrtcimported
