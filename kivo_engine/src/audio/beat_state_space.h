// The tempo chains of one beat: one chain of states per beat interval (a whole
// number of frames), each state one frame further through the beat.
#pragma once

#include <cstdint>
#include <vector>

namespace kivo {

class BeatStateSpace {
 public:
  // Intervals from round(min_interval) to round(max_interval); with
  // num_intervals above 0 and below that count, geometrically spaced ones.
  BeatStateSpace(double min_interval, double max_interval, uint32_t num_intervals);

  // The interval list alone (the constructor's first step).
  static std::vector<uint32_t> MakeIntervals(double min_interval, double max_interval,
                                             uint32_t num_intervals);

  uint32_t num_states() const { return num_states_; }
  uint32_t num_intervals() const { return num_intervals_; }
  const std::vector<uint32_t>& intervals() const { return intervals_; }
  const std::vector<uint32_t>& first_states() const { return first_states_; }
  const std::vector<uint32_t>& last_states() const { return last_states_; }
  const std::vector<uint32_t>& state_intervals() const { return state_intervals_; }
  // Position of each state within the beat, in [0, 1).
  const std::vector<double>& state_positions() const { return state_positions_; }

 private:
  uint32_t num_states_ = 0;
  uint32_t num_intervals_ = 0;
  std::vector<uint32_t> intervals_;
  std::vector<uint32_t> first_states_;
  std::vector<uint32_t> last_states_;
  std::vector<uint32_t> state_intervals_;
  std::vector<double> state_positions_;
};

}  // namespace kivo
