// The states of one bar: the beat state space stacked once per beat, so a
// state's position is its beat index plus its position within the beat.
#pragma once

#include <cstdint>
#include <vector>

namespace kivo {

class BarStateSpace {
 public:
  BarStateSpace(uint32_t num_beats, double min_interval, double max_interval,
                uint32_t num_intervals);

  uint32_t GetNumStates() const { return num_states_; }
  uint32_t num_beats() const { return num_beats_; }
  uint32_t num_states() const { return num_states_; }
  const std::vector<uint32_t>& state_intervals() const { return state_intervals_; }
  // Positions in [0, num_beats).
  const std::vector<double>& state_positions() const { return state_positions_; }
  // Beat-major: entry b * intervals-per-beat + i is interval i of beat b.
  const std::vector<uint32_t>& first_states() const { return first_states_; }
  const std::vector<uint32_t>& last_states() const { return last_states_; }

 private:
  uint32_t num_beats_ = 0;
  uint32_t num_states_ = 0;
  std::vector<uint32_t> state_intervals_;
  std::vector<double> state_positions_;
  std::vector<uint32_t> first_states_;
  std::vector<uint32_t> last_states_;
};

}  // namespace kivo
