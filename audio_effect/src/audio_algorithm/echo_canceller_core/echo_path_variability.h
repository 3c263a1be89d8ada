// What changed in the echo path for one capture block: a gain step, a new
// render alignment, clock drift.
#pragma once

#include <cstdint>

namespace webrtcimported {

struct EchoPathVariability {
  enum class DelayAdjustment : int32_t { kNone = 0, kBufferFlush = 2, kNewDetectedDelay = 4 };

  EchoPathVariability(bool gain_change, DelayAdjustment delay_change, bool clock_drift)
      : gain_change(gain_change), delay_change(delay_change), clock_drift(clock_drift) {}

  bool AudioPathChanged() const { return gain_change || delay_change != DelayAdjustment::kNone; }

  bool gain_change;
  DelayAdjustment delay_change;
  bool clock_drift;
};

}  // namespace webrtcimported
