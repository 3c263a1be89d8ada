/*
 * Sums the input with a ring of stored earlier inputs, scales the sum by the averaging length,
 * then overwrites the oldest stored input.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/moving_average.h"

#include <algorithm>

namespace webrtcimported {

// A mem_len of 4 keeps 3 earlier inputs, zero at first, and scales by 0.25.
MovingAverage::MovingAverage(size_t num_elem, size_t mem_len)
    : num_elem_(num_elem),
      mem_len_(std::max<size_t>(mem_len, 1) - 1),
      scaling_(1.0f / static_cast<float>(std::max<size_t>(mem_len, 1))),
      memory_(num_elem * mem_len_, 0.f) {}

void MovingAverage::Average(kivocore::span<const float> input, kivocore::span<float> output) {
  std::copy(input.data(), input.data() + num_elem_, output.data());
  for (size_t slot = 0; slot < mem_len_; ++slot) {
    const float* stored = memory_.data() + slot * num_elem_;
    for (size_t k = 0; k < num_elem_; ++k) output[k] += stored[k];
  }
  for (size_t k = 0; k < num_elem_; ++k) output[k] *= scaling_;
  // With a length of 1 there is no slot, and the modulo would divide by zero.
  if (mem_len_ > 0) {
    std::copy(input.data(), input.data() + num_elem_, memory_.data() + mem_index_ * num_elem_);
    mem_index_ = (mem_index_ + 1) % mem_len_;
  }
}

}  // namespace webrtcimported
