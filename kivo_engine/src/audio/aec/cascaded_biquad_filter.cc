/*
 * Turns zero, pole and gain triples into second-order sections and runs them in series. Each
 * section remembers its last two inputs and outputs, so successive calls continue one stream, and
 * Reset is needed before an unrelated one.
 */
#include "kivo_engine/src/audio/aec/cascaded_biquad_filter.h"

#include <algorithm>
#include <cassert>

namespace kivo {
namespace {

void ApplyBiquad(kivocore::span<const float> x, kivocore::span<float> y,
                 CascadedBiquadFilter::Biquad& s) {
  // Reads x[i] before y[i] is written, so x and y may alias.
  for (size_t i = 0; i < x.size(); ++i) {
    const float v = x[i];
    const float out = s.b0 * v + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = v;
    s.y2 = s.y1;
    s.y1 = out;
    y[i] = out;
  }
}

}  // namespace

// Expands the zero and the pole with their conjugates into real coefficients. A zero at 1 gives b0
// = g, b1 = -2g and b2 = g, which sum to 0 and so block DC. A pole at 0.5 + 0.5i gives a1 = -1 and
// a2 = 0.5; a2 is the squared magnitude and must stay below 1 for a stable section.
CascadedBiquadFilter::Biquad::Biquad(const BiquadParam& param) {
  const float zr = param.zero.real();
  const float zi = param.zero.imag();
  const float pr = param.pole.real();
  const float pi = param.pole.imag();
  const float g = param.gain;
  b0 = g;
  // Mirrored zeros sit at zr and -zr, so the middle term cancels and zi is ignored.
  if (param.mirror_zero_along_i_axis) {
    b1 = 0.f;
    b2 = -g * zr * zr;
  } else {
    b1 = -2.f * g * zr;
    b2 = g * (zr * zr + zi * zi);
  }
  a1 = -2.f * pr;
  a2 = pr * pr + pi * pi;
}

CascadedBiquadFilter::CascadedBiquadFilter(const std::vector<BiquadParam>& params) {
  biquads_.reserve(params.size());
  for (const BiquadParam& p : params) biquads_.emplace_back(p);
}

void CascadedBiquadFilter::Process(kivocore::span<const float> x, kivocore::span<float> y) {
  assert(y.size() >= x.size());
  if (biquads_.empty()) {
    if (x.data() != y.data()) std::copy(x.begin(), x.end(), y.begin());
    return;
  }
  const kivocore::span<float> out = y.first(x.size());
  // Only the first section reads x; the rest work in place on its output.
  ApplyBiquad(x, out, biquads_[0]);
  for (size_t k = 1; k < biquads_.size(); ++k) ApplyBiquad(out, out, biquads_[k]);
}

void CascadedBiquadFilter::Process(kivocore::span<float> y) { Process(y, y); }

void CascadedBiquadFilter::Reset() {
  for (Biquad& b : biquads_) b.Reset();
}

}  // namespace kivo
