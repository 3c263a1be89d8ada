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
  // The rest read the block alone, in a loop the compiler vectorises. Each
  // output still sums its taps in tap order from zero, so the rounding is
  // that of the loop above.
  float* y = out.data() + head;
  const size_t rest = length - head;
  // Past the head every lag lands inside the block, so these pointers do too.
  const float* x = rest > 0 ? in.data() + head - delay_offset_ : in.data();
  if (taps == 4 && rest > 0) {
    // The band filters' case, with the taps in registers.
    const float* x1 = x - tap_spacing_;
    const float* x2 = x1 - tap_spacing_;
    const float* x3 = x2 - tap_spacing_;
    const float t0 = taps_[0], t1 = taps_[1], t2 = taps_[2], t3 = taps_[3];
    for (size_t k = 0; k < rest; ++k) {
      float sum = 0.0f;
      sum += t0 * x[k];
      sum += t1 * x1[k];
      sum += t2 * x2[k];
      sum += t3 * x3[k];
      y[k] = sum;
    }
  } else if (rest > 0) {
    std::fill(y, y + rest, 0.0f);
    for (size_t j = 0; j < taps; ++j) {
      const float tap = taps_[j];
      const float* lagged = x - j * tap_spacing_;
      for (size_t k = 0; k < rest; ++k) y[k] += tap * lagged[k];
    }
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
