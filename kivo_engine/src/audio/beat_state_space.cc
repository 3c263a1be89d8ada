/*
 * Lays out the states of one beat as consecutive chains, one per interval in frames. MakeIntervals
 * picks the intervals first, either every whole number in the range or a geometric selection, and
 * the constructor then numbers the states chain by chain.
 */
#include "kivo_engine/src/audio/beat_state_space.h"

#include <cmath>

namespace kivo {

namespace {

std::vector<uint32_t> GeometricIntervals(double min_interval, double max_interval, uint32_t count) {
  const double lo = std::log2(min_interval);
  const double hi = std::log2(max_interval);
  std::vector<uint32_t> list;
  // Neighbours that round to the same number collapse, so k grows until enough distinct values
  // remain. For 1 to 6 with count 5, k = 5 gives 1 2 4 6 and k = 6 gives 1 2 3 4 6.
  for (uint32_t k = count;; ++k) {
    list.clear();
    // Repeated multiplication, not one power per value: the rounded list
    // depends on the accumulated products.
    const double ratio = k > 1 ? std::pow(2.0, (hi - lo) / static_cast<double>(k - 1)) : 1.0;
    double value = std::pow(2.0, lo);
    for (uint32_t i = 0; i < k; ++i) {
      // Halves to even (the default rounding mode).
      const auto rounded = static_cast<uint32_t>(std::nearbyint(value));
      if (list.empty() || list.back() != rounded) list.push_back(rounded);
      value *= ratio;
    }
    if (list.size() >= count) return list;
  }
}

}  // namespace

std::vector<uint32_t> BeatStateSpace::MakeIntervals(double min_interval, double max_interval,
                                                    uint32_t num_intervals) {
  const auto first = static_cast<int64_t>(std::round(min_interval));
  const auto last = static_cast<int64_t>(std::round(max_interval));
  std::vector<uint32_t> linear;
  for (int64_t i = first; i <= last; ++i) linear.push_back(static_cast<uint32_t>(i));
  // 0 asks for the full linear list, as does a count that the list does not exceed.
  if (num_intervals != 0 && num_intervals < linear.size()) {
    return GeometricIntervals(min_interval, max_interval, num_intervals);
  }
  return linear;
}

BeatStateSpace::BeatStateSpace(double min_interval, double max_interval, uint32_t num_intervals)
    : intervals_(MakeIntervals(min_interval, max_interval, num_intervals)) {
  // Taken from the list, since its length can differ from the number asked for.
  num_intervals_ = static_cast<uint32_t>(intervals_.size());

  uint32_t next = 0;
  for (uint32_t h : intervals_) {
    first_states_.push_back(next);
    // Intervals 2 and 3 give chains 0..1 and 2..4, five states in all.
    last_states_.push_back(next + h - 1);
    next += h;
    double position = 0.0;
    for (uint32_t i = 0; i < h; ++i) {
      state_positions_.push_back(position);
      state_intervals_.push_back(h);
      position += 1.0 / h;
    }
  }
  num_states_ = next;
}

}  // namespace kivo
