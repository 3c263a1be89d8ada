/*
 * Runs a direct-form filter of any order in transposed form, with one state value per order. A new
 * filter passes its input through, apart from a tiny offset, until coefficients are set.
 */
#include "music_dsp/dsp/iir_filter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

IIRFilter::IIRFilter(std::int32_t order)
    : filter_order_(std::max(order, 0)),
      _coef_b_(static_cast<std::size_t>(filter_order_) + 1, 0.0f),
      _coef_a_(static_cast<std::size_t>(filter_order_) + 1, 0.0f),
      state(static_cast<std::size_t>(filter_order_), 0.0f) {
  _coef_b_[0] = 1.0f;
  _coef_a_[0] = 1.0f;
}

float IIRFilter::processSample(float x) {
  const std::int32_t n = filter_order_;
  // Order 0 has no state to index, so the input returns unchanged and b[0] is not applied.
  if (n == 0) return x;
  const float xo = x + 1.1920929e-7f;
  const float y = state[0] + _coef_b_[0] * xo;
  // Ascending order matters: state[i] must be read before the next pass overwrites it.
  for (std::int32_t i = 1; i < n; ++i) {
    state[i - 1] = state[i] + _coef_b_[i] * xo - _coef_a_[i] * y;
  }
  state[n - 1] = _coef_b_[n] * xo - _coef_a_[n] * y;
  if (!std::isfinite(y)) reset();
  return y;
}

void IIRFilter::reset() { std::fill(state.begin(), state.end(), 0.0f); }

void IIRFilter::setBCoefficients(const std::vector<float>& b) {
  assert(static_cast<int>(b.size()) == filter_order_ + 1);
  _coef_b_ = b;
}

void IIRFilter::setACoefficients(const std::vector<float>& a) {
  assert(static_cast<int>(a.size()) == filter_order_ + 1);
  // processSample does not divide by a[0], so the set must arrive normalised.
  assert(a[0] == 1.0f);
  _coef_a_ = a;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
