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
  ApplyBiQuad(in, out, &biquads_[0]);
  for (size_t i = 1; i < biquads_.size(); ++i) ApplyBiQuad(out, out, &biquads_[i]);
}

void CascadedBiQuadFilter::Process(kivocore::span<float> y) {
  for (BiQuad& biquad : biquads_) ApplyBiQuad(y, y, &biquad);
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
