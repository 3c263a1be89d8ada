#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_drift_detector.h"

#include <algorithm>
#include <cstdlib>

namespace webrtcimported {

void EchoDriftDetector::Reset() { *this = EchoDriftDetector(blocks_per_reading_); }

void EchoDriftDetector::Update(int position) {
  if (position >= 0) last_position_ = position;
  if (++blocks_in_reading_ < blocks_per_reading_) return;
  blocks_in_reading_ = 0;
  const int reading = last_position_;
  last_position_ = -1;

  std::move(window_.begin() + 1, window_.end(), window_.begin());
  window_.back() = reading;
  readings_ = std::min(readings_ + 1, kWindowReadings);

  bool drift_like = false;
  if (reading >= 0) {
    drift_like = SuccessiveMoves(reading);
    previous_reading_ = reading;
  }
  drift_like = SteadyThirds() || drift_like;
  if (drift_like) {
    drift_ = true;
    readings_since_drift_ = 0;
  } else if (drift_ && ++readings_since_drift_ > kReadingsToForget) {
    drift_ = false;
  }
}

bool EchoDriftDetector::SuccessiveMoves(int reading) {
  if (previous_reading_ < 0) return false;
  const int move = reading - previous_reading_;
  const int magnitude = std::abs(move);
  if (magnitude > kMaxMove) {
    run_ = 0;
    direction_ = 0;
    return false;
  }
  // A move below kMinMove leaves the run as it stands: a slow drift may move
  // less than that in one reading.
  if (magnitude < kMinMove) return false;
  const int direction = move > 0 ? 1 : -1;
  run_ = direction == direction_ ? run_ + 1 : 1;
  direction_ = direction;
  return run_ >= kMovesForDrift;
}

bool EchoDriftDetector::SteadyThirds() const {
  if (readings_ < kWindowReadings) return false;
  constexpr size_t kThird = kWindowReadings / 3;
  std::array<int, 3> medians{};
  for (size_t t = 0; t < 3; ++t) {
    std::array<int, kThird> part{};
    size_t n = 0;
    for (size_t k = t * kThird; k < (t + 1) * kThird; ++k) {
      if (window_[k] >= 0) part[n++] = window_[k];
    }
    // At least half of each third has a position.
    if (2 * n < kThird) return false;
    std::nth_element(part.begin(), part.begin() + n / 2, part.begin() + n);
    medians[t] = part[n / 2];
  }
  const int first = medians[1] - medians[0];
  const int second = medians[2] - medians[1];
  // One way, by a few samples at least, and at a pace that holds: a single
  // step leaves one of the two moves near nothing.
  constexpr int kMinThirdMove = 4;
  const int least = std::min(std::abs(first), std::abs(second));
  const int most = std::max(std::abs(first), std::abs(second));
  return (first > 0) == (second > 0) && least >= kMinThirdMove && most <= 3 * least &&
         most <= static_cast<int>(kThird) * kMaxMove;
}

}  // namespace webrtcimported
