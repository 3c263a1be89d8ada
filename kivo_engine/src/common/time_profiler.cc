/*
 * Keeps labelled clock readings in two parallel lists and prints the time between neighbours; the
 * constructor takes the first reading, so the first stage has a start.
 */
#include "kivo_engine/src/common/time_profiler.h"

#include <iomanip>
#include <iostream>

#include "kivo_engine/src/common/file_text_helpers.h"

namespace kivo {

TimeProfiler::TimeProfiler(ClockFn clock_fn) : clock_fn_(clock_fn ? clock_fn : &kivo::clock) {
  AddBaseAnchor();
}

void TimeProfiler::AddBaseAnchor() { AddAnchor("Base anchor"); }

void TimeProfiler::AddAnchor(const std::string& label) {
  // The clock is read before the label is copied, so that copy is not charged to the stage just
  // ended.
  ticks_.push_back(Now());
  labels_.push_back(label);
}

int32_t TimeProfiler::Now() const {
  return static_cast<int32_t>(static_cast<uint32_t>(clock_fn_()));
}


void TimeProfiler::PrintDurations(std::ostream& out) const {
  out << "Time durations:" << std::endl;
  for (size_t i = 1; i < ticks_.size(); ++i) {
    // Readings are cut to 32 bits: their difference wraps back into range.
    const int32_t ticks = static_cast<int32_t>(static_cast<uint32_t>(ticks_[i]) -
                                               static_cast<uint32_t>(ticks_[i - 1]));
    // Widened before multiplying: at 1000000 ticks per second, 12345 ms times 1000 is 12345000000,
    // beyond 32 bits.
    const int64_t ms = static_cast<int64_t>(ticks) * 1000 / CLOCKS_PER_SEC;
    out << std::left << std::setw(10) << labels_[i] << " : " << std::right << std::setw(10) << ms
        << " ms" << std::endl;
  }
}

}  // namespace kivo
