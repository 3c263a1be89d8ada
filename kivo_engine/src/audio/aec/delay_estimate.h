// A delay estimate of the echo canceller's delay estimation: in samples of
// the 16 kHz-equivalent stream from the estimator, in 10 ms frames from the
// delay controller. An explicit flag tells whether there is an estimate, so
// that a delay of 0 is a delay like any other.
#pragma once

#include <cstdint>

namespace kivo {

struct DelayEstimate {
  enum Quality : int { kCoarse = 0, kRefined = 1 };

  static DelayEstimate None() { return DelayEstimate(); }
  static DelayEstimate Of(int quality, uint64_t delay) {
    DelayEstimate e;
    e.has_estimate = true;
    e.quality = quality;
    e.delay = delay;
    return e;
  }

  bool has_estimate = false;
  int quality = kCoarse;
  uint64_t delay = 0;
  uint64_t blocks_since_last_change = 0;
  uint64_t blocks_since_last_update = 0;
};

// The same estimate: both none, or both the same delay.
inline bool SameDelay(const DelayEstimate& a, const DelayEstimate& b) {
  return a.has_estimate == b.has_estimate && (!a.has_estimate || a.delay == b.delay);
}

}  // namespace kivo
