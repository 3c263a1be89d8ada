// Recognises, in the sequence of echo path delay estimates, the stepwise
// patterns that a drift between the render and capture clocks produces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace webrtcimported {

class ClockdriftDetector {
 public:
  enum class Level : int32_t { kNone = 0, kProbable = 1, kVerified = 2 };

  ClockdriftDetector();
  ClockdriftDetector(const ClockdriftDetector&) = delete;
  ClockdriftDetector& operator=(const ClockdriftDetector&) = delete;

  // delay_estimate is the aggregated lag in down-sampled samples.
  void Update(int32_t delay_estimate);
  Level ClockdriftLevel() const { return level_; }

 private:
  // Most recent distinct estimate first.
  std::array<int32_t, 3> delay_history_;
  Level level_;
  size_t stability_counter_;
};

}  // namespace webrtcimported
