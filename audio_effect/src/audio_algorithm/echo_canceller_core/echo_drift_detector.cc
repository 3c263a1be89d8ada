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
    // And three quarters of the third lie near that median: a drift seen
    // through a noisy search scatters its positions about the true one,
    // while the lags to which a near end talking over the echo sends the
    // search lie anywhere.
    size_t near = 0;
    for (size_t k = 0; k < n; ++k) near += std::abs(part[k] - medians[t]) <= kMaxMove ? 1 : 0;
    if (4 * near < 3 * kThird) return false;
  }
  const int first = medians[1] - medians[0];
  const int second = medians[2] - medians[1];
  // One way, by three lags of the search at least (its jitter under a near
  // end moves a median by two), and at a pace that holds: a single step
  // leaves one of the two moves near nothing.
  constexpr int kMinThirdMove = 12;
  const int least = std::min(std::abs(first), std::abs(second));
  const int most = std::max(std::abs(first), std::abs(second));
  // A clock runs off by 1 % at most: 0.64 samples a block.
  const int max_third_move = static_cast<int>(kThird) * blocks_per_reading_ * 64 / 100;
  return (first > 0) == (second > 0) && least >= kMinThirdMove && most <= 3 * least &&
         most <= max_third_move;
}

}  // namespace webrtcimported
