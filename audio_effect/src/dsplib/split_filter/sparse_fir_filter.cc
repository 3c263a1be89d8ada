#include "audio_effect/src/dsplib/split_filter/sparse_fir_filter.h"

#include <algorithm>
#include <cassert>

namespace webrtcimported {

SparseFIRFilter::SparseFIRFilter(const float* taps, size_t tap_count, size_t tap_spacing,
                                 size_t delay_offset)
    : tap_spacing_(tap_spacing),
      delay_offset_(delay_offset),
      taps_(taps, taps + tap_count),
      history_(tap_spacing * (tap_count - 1) + delay_offset, 0.0f) {
  assert(tap_count > 0);
}

void SparseFIRFilter::apply(kivocore::span<const float> in, kivocore::span<float> out) {
  const size_t length = in.size();
  assert(out.size() >= length);
  const size_t taps = taps_.size();
  // The largest lag is the history length: only the first samples of a block
  // reach back into the previous one.
  const size_t head = std::min(length, history_.size());
  for (size_t k = 0; k < head; ++k) {
    float sum = 0.0f;
    for (size_t j = 0; j < taps; ++j) {
      const size_t lag = j * tap_spacing_ + delay_offset_;
      sum += taps_[j] * (k >= lag ? in[k - lag] : history_[k + (taps - j - 1) * tap_spacing_]);
    }
    out[k] = sum;
  }
  // The rest read the block alone. Accumulating tap by tap keeps each
  // output's sum in the same order as above (so the same rounding) while the
  // loop over samples vectorises.
  float* y = out.data() + head;
  const size_t rest = length - head;
  std::fill(y, y + rest, 0.0f);
  for (size_t j = 0; j < taps; ++j) {
    const float tap = taps_[j];
    const float* lagged = in.data() + head - (j * tap_spacing_ + delay_offset_);
    for (size_t k = 0; k < rest; ++k) y[k] += tap * lagged[k];
  }
  const size_t h = history_.size();
  if (h == 0) return;
  if (length >= h) {
    std::copy(in.end() - h, in.end(), history_.begin());
  } else {
    std::copy(history_.begin() + length, history_.end(), history_.begin());
    std::copy(in.begin(), in.end(), history_.end() - length);
  }
}

}  // namespace webrtcimported
