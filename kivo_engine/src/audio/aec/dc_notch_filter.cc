/*
 * Runs a two-state recursive filter that settles to 0 on a constant input: m0_ reaches -x and m1_
 * reaches x, so v becomes 0.
 */
#include "kivo_engine/src/audio/aec/dc_notch_filter.h"

#include <cassert>

namespace kivo {
namespace {

float NotchRadius(int sample_rate) {
  if (sample_rate < 12000) return 0.9f;
  if (sample_rate < 24000) return 0.982f;
  return 0.992f;
}

}  // namespace

DcNotchFilter::DcNotchFilter(int sample_rate)
    : radius_(NotchRadius(sample_rate)),
      den_(radius_ * radius_ + 0.7f * (1.f - radius_) * (1.f - radius_)) {}

void DcNotchFilter::Process(kivocore::span<const float> in, kivocore::span<float> out) {
  assert(out.size() >= in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const float x = in[i];
    const float v = m0_ + x;
    // m0_ needs the previous m1_, so it is updated first.
    m0_ = m1_ + 2.f * (radius_ * v - x);
    m1_ = x - den_ * v;
    out[i] = radius_ * v;
  }
}

}  // namespace kivo
