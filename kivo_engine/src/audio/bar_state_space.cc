/*
 * Builds the states of a bar by making one beat state space and appending it once per beat, with
 * positions and state numbers shifted to that beat.
 */
#include "kivo_engine/src/audio/bar_state_space.h"

#include "kivo_engine/src/audio/beat_state_space.h"

namespace kivo {

BarStateSpace::BarStateSpace(uint32_t num_beats, double min_interval, double max_interval,
                             uint32_t num_intervals)
    : num_beats_(num_beats) {
  const BeatStateSpace beat(min_interval, max_interval, num_intervals);
  const uint32_t per_beat = beat.num_states();
  num_states_ = num_beats * per_beat;
  for (uint32_t b = 0; b < num_beats; ++b) {
    for (double p : beat.state_positions()) state_positions_.push_back(p + b);
    for (uint32_t h : beat.state_intervals()) state_intervals_.push_back(h);
    // With 5 states per beat, first state 2 becomes 7 in beat 1.
    for (uint32_t s : beat.first_states()) first_states_.push_back(s + b * per_beat);
    for (uint32_t s : beat.last_states()) last_states_.push_back(s + b * per_beat);
  }
}

}  // namespace kivo
