#include "audio_effect/src/audio_algorithm/echo_canceller_core/double_talk_detector.h"

#include <algorithm>

namespace webrtcimported {

namespace {

// Bins 1 to 39 (125 Hz to 4.9 kHz): where a talker's harmonics stand.
constexpr size_t kFirstBin = 1;
constexpr size_t kEndBin = 40;
// A bin speaks for a near end when the capture holds 9 dB more than the
// linear echo estimate and the error 6 dB more than the residual echo and the
// noise together. The error of the echo alone, a power exponentially
// distributed about a mean the residual estimate already errs above, gets
// there in one bin of fifty at most, four independent bins at once in one
// block of two hundred.
constexpr float kCaptureToLinearEchoRatio = 8.f;
constexpr float kErrorToResidualRatio = 4.f;
constexpr int kLoudBins = 4;
// Two such blocks (on a count that rises by one and falls by one) start the
// double talk; it holds for 50 blocks (200 ms) from the last.
constexpr int kTriggerBlocks = 2;
constexpr int kHoldBlocks = 50;

}  // namespace

void DoubleTalkDetector::Reset() {
  trigger_blocks_ = 0;
  hold_blocks_ = 0;
}

void DoubleTalkDetector::Update(bool usable_linear_filter, bool render_active, const Spectrum& Y2,
                                const Spectrum& E2, const Spectrum& S2_linear,
                                const Spectrum& residual_echo, const Spectrum& noise) {
  int loud_bins = 0;
  for (size_t k = kFirstBin; k < kEndBin; ++k) {
    const bool loud = Y2[k] > kCaptureToLinearEchoRatio * S2_linear[k] &&
                      E2[k] > kErrorToResidualRatio * (residual_echo[k] + noise[k]);
    loud_bins += loud ? 1 : 0;
  }
  if (hold_blocks_ > 0) --hold_blocks_;
  if (usable_linear_filter && render_active && loud_bins >= kLoudBins) {
    if (++trigger_blocks_ >= kTriggerBlocks) {
      trigger_blocks_ = kTriggerBlocks;
      hold_blocks_ = kHoldBlocks;
    }
  } else {
    trigger_blocks_ = std::max(trigger_blocks_ - 1, 0);
  }
}

}  // namespace webrtcimported
