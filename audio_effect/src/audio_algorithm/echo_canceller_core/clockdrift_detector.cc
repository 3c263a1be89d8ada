#include "audio_effect/src/audio_algorithm/echo_canceller_core/clockdrift_detector.h"

namespace webrtcimported {
namespace {

// An unchanged estimate for this many updates ends a reported drift.
constexpr size_t kStableUpdates = 7500;

}  // namespace

ClockdriftDetector::ClockdriftDetector()
    : delay_history_{0, 0, 0}, level_(Level::kNone), stability_counter_(0) {}

void ClockdriftDetector::Update(int32_t delay_estimate) {
  if (delay_estimate == delay_history_[0]) {
    if (++stability_counter_ > kStableUpdates) level_ = Level::kNone;
    return;
  }
  stability_counter_ = 0;
  // Widened, so that estimates far apart cannot overflow the differences.
  const int64_t d1 = int64_t{delay_history_[0]} - delay_estimate;
  const int64_t d2 = int64_t{delay_history_[1]} - delay_estimate;
  const int64_t d3 = int64_t{delay_history_[2]} - delay_estimate;

  // A drift moves the estimate by one sample at a time: the last two distinct
  // estimates one and two steps behind (in either order), and for a verified
  // drift the one before that three steps behind.
  const bool probable_drift_up = (d1 == -1 && d2 == -2) || (d1 == -2 && d2 == -1);
  const bool drift_up = probable_drift_up && d3 == -3;
  const bool probable_drift_down = (d1 == 1 && d2 == 2) || (d1 == 2 && d2 == 1);
  const bool drift_down = probable_drift_down && d3 == 3;

  if (drift_up || drift_down) {
    level_ = Level::kVerified;
  } else if ((probable_drift_up || probable_drift_down) && level_ == Level::kNone) {
    level_ = Level::kProbable;
  }

  delay_history_[2] = delay_history_[1];
  delay_history_[1] = delay_history_[0];
  delay_history_[0] = delay_estimate;
}

}  // namespace webrtcimported
