// The delay estimate that travels from the lag aggregator through the delay
// estimator and the render delay controller to the block processor. A delay
// of 0 means that there is no estimate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtcimported {

struct DelayEstimateRecord {
  enum class Quality : int32_t { kInitial = 0, kConverged = 1 };

  DelayEstimateRecord() = default;
  DelayEstimateRecord(Quality quality, size_t delay) : quality(quality), delay(delay) {}

  Quality quality = Quality::kInitial;
  size_t delay = 0;
  size_t blocks_since_last_change = 0;
  size_t blocks_since_last_update = 0;
};

}  // namespace webrtcimported
