/*
 * Sums each channel's absolute samples per frame and keeps a running vote that can move the
 * selection from channel 0 to channel 1.
 */
#include "audio_effect/src/audio_algorithm/aec/mic_selection.h"

#include <cmath>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace {

// Net frames channel 0 must have been louder before channel 1 is taken.
constexpr int32_t kSwitchVotes = 20;

}  // namespace

MicSelection::MicSelection(int32_t channels) : channels_(channels) {
  if (channels > 2 || channels <= 0) {
    log_printf(OSTREL_LOG_ERROR, "MicSelection only support stereo or mono.");
  }
}

void MicSelection::update(const float* ch0, const float* ch1, int32_t n) {
  if (channels_ == 1 || ch0 == nullptr || ch1 == nullptr) return;
  level_[0] = 0.f;
  level_[1] = 0.f;
  for (int32_t i = 0; i < n; ++i) {
    level_[0] += std::fabs(ch0[i]);
    level_[1] += std::fabs(ch1[i]);
  }
  // A tie counts as -1. After 100 frames with channel 1 louder the vote is -100, so channel 0 must
  // then win 121 frames before the switch.
  vote_ += level_[0] > level_[1] ? 1 : -1;
  if (vote_ > kSwitchVotes) selected_ = 1;
}

}  // namespace ostrel
