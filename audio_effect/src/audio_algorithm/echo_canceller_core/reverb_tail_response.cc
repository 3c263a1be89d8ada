#include "audio_effect/src/audio_algorithm/echo_canceller_core/reverb_tail_response.h"

#include <algorithm>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_math.h"

namespace webrtcimported {

void ReverbTailResponse::Update(
    kivocore::span<const std::array<float, kFftLengthBy2Plus1>> frequency_response,
    int peak_delay_blocks, float linear_filter_quality, bool stationary_block) {
  // A quality of 0 (the first instantaneous ERLE after a reset, with no spread
  // to rate it by) learns nothing either: the shape would be the ratio learnt
  // on the filter before the reset times the direct block of the one after
  // it, which a delay change moves (the tail fell fiftyfold in one block, and
  // the room's tail passed the suppressor in the next render pause).
  if (stationary_block || linear_filter_quality <= 0.f || frequency_response.size() == 0) return;
  const size_t direct_index =
      std::min(static_cast<size_t>(std::max(peak_delay_blocks, 0)), frequency_response.size() - 1);
  const auto& direct = frequency_response[direct_index];
  const auto& tail = frequency_response[frequency_response.size() - 1];

  const float direct_energy = block_math::Sum(kivocore::span<const float>(direct).subspan(1));
  float ratio = 0.f;
  if (direct_energy > 0.f) {
    ratio = block_math::Sum(kivocore::span<const float>(tail).subspan(1)) / direct_energy;
  }
  average_decay_ += 0.2f * linear_filter_quality * (ratio - average_decay_);

  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) tail_response_[k] = direct[k] * average_decay_;
  // Fill dips between neighbours: a tail is smoother than the direct path.
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    tail_response_[k] =
        std::max(tail_response_[k], 0.5f * (tail_response_[k - 1] + tail_response_[k + 1]));
  }
}

}  // namespace webrtcimported
