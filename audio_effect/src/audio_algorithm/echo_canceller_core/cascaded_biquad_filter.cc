#include "audio_effect/src/audio_algorithm/echo_canceller_core/cascaded_biquad_filter.h"

#include <algorithm>
#include <cassert>

namespace webrtcimported {

BiQuadParam::BiQuadParam(std::complex<float> zero, std::complex<float> pole, float gain,
                         bool mirror_zero_along_i_axis)
    : zero(zero), pole(pole), gain(gain), mirror_zero_along_i_axis(mirror_zero_along_i_axis) {}

CascadedBiQuadFilter::BiQuad::BiQuad(const BiQuadCoefficients& coefficients)
    : coefficients(coefficients), x{0.f, 0.f}, y{0.f, 0.f} {}

CascadedBiQuadFilter::BiQuad::BiQuad(const BiQuadParam& param) : x{0.f, 0.f}, y{0.f, 0.f} {
  const float z_r = param.zero.real();
  const float z_i = param.zero.imag();
  const float p_r = param.pole.real();
  const float p_i = param.pole.imag();
  const float g = param.gain;
  if (param.mirror_zero_along_i_axis) {
    // Zeros at z_r and -z_r.
    coefficients.b[0] = g;
    coefficients.b[1] = 0.f;
    coefficients.b[2] = -g * z_r * z_r;
  } else {
    // Zeros at z and its conjugate.
    coefficients.b[0] = g;
    coefficients.b[1] = -2.f * g * z_r;
    coefficients.b[2] = g * (z_r * z_r + z_i * z_i);
  }
  coefficients.a[0] = -2.f * p_r;
  coefficients.a[1] = p_r * p_r + p_i * p_i;
}

CascadedBiQuadFilter::CascadedBiQuadFilter(const BiQuadCoefficients& coefficients,
                                           size_t num_biquads)
    : biquads_(num_biquads, BiQuad(coefficients)) {}

CascadedBiQuadFilter::CascadedBiQuadFilter(const std::vector<BiQuadParam>& biquad_params) {
  biquads_.reserve(biquad_params.size());
  for (const BiQuadParam& param : biquad_params) biquads_.emplace_back(param);
}

CascadedBiQuadFilter::CascadedBiQuadFilter(const std::vector<BiQuadParam>& first,
                                           const std::vector<BiQuadParam>& second) {
  biquads_.reserve(first.size() + second.size());
  for (const BiQuadParam& param : first) biquads_.emplace_back(param);
  for (const BiQuadParam& param : second) biquads_.emplace_back(param);
}

void CascadedBiQuadFilter::Process(kivocore::span<const float> x, kivocore::span<float> y) {
  assert(x.size() == y.size());
  // Only the common length is touched when the views disagree.
  const size_t n = std::min(x.size(), y.size());
  kivocore::span<const float> in = x.first(n);
  kivocore::span<float> out = y.first(n);
  if (biquads_.empty()) {
    std::copy(in.begin(), in.end(), out.begin());
    return;
  }
  Apply(in, out);
}

void CascadedBiQuadFilter::Process(kivocore::span<float> y) {
  if (!biquads_.empty()) Apply(y, y);
}

void CascadedBiQuadFilter::Apply(kivocore::span<const float> x, kivocore::span<float> y) {
  switch (biquads_.size()) {
    case 1: return ApplyFused<1>(x, y, biquads_.data());
    case 2: return ApplyFused<2>(x, y, biquads_.data());
    case 3: return ApplyFused<3>(x, y, biquads_.data());
    case 4: return ApplyFused<4>(x, y, biquads_.data());
    case 5: return ApplyFused<5>(x, y, biquads_.data());
    case 6: return ApplyFused<6>(x, y, biquads_.data());
    default:
      ApplyBiQuad(x, y, &biquads_[0]);
      for (size_t i = 1; i < biquads_.size(); ++i) ApplyBiQuad(y, y, &biquads_[i]);
  }
}

template <size_t kSections>
void CascadedBiQuadFilter::ApplyFused(kivocore::span<const float> x, kivocore::span<float> y,
                                      BiQuad* biquads) {
  static_assert(kSections >= 1 && kSections <= kMaxFusedSections, "sections out of range");
  // Coefficients and states as locals: y may be x, and neither may alias
  // them, so they stay in registers for the whole block.
  float b0[kSections], b1[kSections], b2[kSections], a0[kSections], a1[kSections];
  float x0[kSections], x1[kSections], y0[kSections], y1[kSections];
  for (size_t s = 0; s < kSections; ++s) {
    const BiQuadCoefficients& c = biquads[s].coefficients;
    b0[s] = c.b[0];
    b1[s] = c.b[1];
    b2[s] = c.b[2];
    a0[s] = c.a[0];
    a1[s] = c.a[1];
    x0[s] = biquads[s].x[0];
    x1[s] = biquads[s].x[1];
    y0[s] = biquads[s].y[0];
    y1[s] = biquads[s].y[1];
  }
  const size_t n = x.size();
  for (size_t k = 0; k < n; ++k) {
    float v = x[k];
    for (size_t s = 0; s < kSections; ++s) {
      const float out = b0[s] * v + b1[s] * x0[s] + b2[s] * x1[s] - a0[s] * y0[s] - a1[s] * y1[s];
      x1[s] = x0[s];
      x0[s] = v;
      y1[s] = y0[s];
      y0[s] = out;
      v = out;
    }
    y[k] = v;
  }
  for (size_t s = 0; s < kSections; ++s) {
    biquads[s].x[0] = x0[s];
    biquads[s].x[1] = x1[s];
    biquads[s].y[0] = y0[s];
    biquads[s].y[1] = y1[s];
  }
}

void CascadedBiQuadFilter::ApplyBiQuad(kivocore::span<const float> x, kivocore::span<float> y,
                                       BiQuad* biquad) {
  const float* b = biquad->coefficients.b;
  const float* a = biquad->coefficients.a;
  float* m_x = biquad->x;
  float* m_y = biquad->y;
  for (size_t k = 0; k < x.size(); ++k) {
    // Read before writing: x and y may be the same samples.
    const float v = x[k];
    const float out = b[0] * v + b[1] * m_x[0] + b[2] * m_x[1] - a[0] * m_y[0] - a[1] * m_y[1];
    m_x[1] = m_x[0];
    m_x[0] = v;
    m_y[1] = m_y[0];
    m_y[0] = out;
    y[k] = out;
  }
}

}  // namespace webrtcimported
