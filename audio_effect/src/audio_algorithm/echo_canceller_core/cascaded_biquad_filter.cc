#include "audio_effect/src/audio_algorithm/echo_canceller_core/cascaded_biquad_filter.h"

#include <algorithm>
#include <cassert>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    case 4: return ApplyFourLanes(x, y, biquads_.data());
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
  // The terms of the newest input and output come last, so that a step
  // waits on the step before for one product and two additions only; the
  // input terms are summed apart, so that a zero at DC cancels exactly.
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
      const float out =
          (b1[s] * x0[s] + b2[s] * x1[s] + b0[s] * v) - (a1[s] * y1[s] + a0[s] * y0[s]);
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

// Lane s holds section s. At step k lane s filters sample k - s: its input
// is what lane s - 1 gave at step k - 1 and lane 0 takes x[k]; lane 3's
// output is y[k - 3]. The first three steps keep the lanes that have no
// sample yet as they are, the last three those that are done. Each lane
// does the plain arithmetic in the plain order.
void CascadedBiQuadFilter::ApplyFourLanes(kivocore::span<const float> x, kivocore::span<float> y,
                                          BiQuad* biquads) {
#if defined(__SSE2__)
  const size_t n = x.size();
  if (n < 4) return ApplyFused<4>(x, y, biquads);
  auto lanes = [biquads](auto field) {
    return _mm_setr_ps(field(biquads[0]), field(biquads[1]), field(biquads[2]),
                       field(biquads[3]));
  };
  const __m128 b0 = lanes([](const BiQuad& q) { return q.coefficients.b[0]; });
  const __m128 b1 = lanes([](const BiQuad& q) { return q.coefficients.b[1]; });
  const __m128 b2 = lanes([](const BiQuad& q) { return q.coefficients.b[2]; });
  const __m128 a0 = lanes([](const BiQuad& q) { return q.coefficients.a[0]; });
  const __m128 a1 = lanes([](const BiQuad& q) { return q.coefficients.a[1]; });
  __m128 x0 = lanes([](const BiQuad& q) { return q.x[0]; });
  __m128 x1 = lanes([](const BiQuad& q) { return q.x[1]; });
  __m128 y0 = lanes([](const BiQuad& q) { return q.y[0]; });
  __m128 y1 = lanes([](const BiQuad& q) { return q.y[1]; });

  // The sections' inputs: lane 0's from x, the others' the outputs of the
  // lane below at the step before.
  auto inputs = [&y0](float sample) {
    return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(y0), 4)),
                       _mm_set_ss(sample));
  };
  auto filter = [&](__m128 v) {
    const __m128 forward =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(b1, x0), _mm_mul_ps(b2, x1)), _mm_mul_ps(b0, v));
    return _mm_sub_ps(forward, _mm_add_ps(_mm_mul_ps(a1, y1), _mm_mul_ps(a0, y0)));
  };
  auto last_lane = [](__m128 v) {
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
  };
  // A step in which only the lanes of `moving` filter a sample.
  auto masked_step = [&](float sample, __m128 moving) {
    const __m128 v = inputs(sample);
    const __m128 result = filter(v);
    auto select = [moving](__m128 a, __m128 b) {
      return _mm_or_ps(_mm_and_ps(moving, a), _mm_andnot_ps(moving, b));
    };
    x1 = select(x0, x1);
    x0 = select(v, x0);
    y1 = select(y0, y1);
    y0 = select(result, y0);
  };

  const float* in = x.data();
  float* out = y.data();
  // Lanes 0 to k.
  const __m128 started[3] = {_mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0)),
                             _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0)),
                             _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))};
  for (size_t k = 0; k < 3; ++k) masked_step(in[k], started[k]);
  for (size_t k = 3; k < n; ++k) {
    const __m128 v = inputs(in[k]);
    const __m128 result = filter(v);
    x1 = x0;
    x0 = v;
    y1 = y0;
    y0 = result;
    out[k - 3] = last_lane(result);
  }
  // Lanes j + 1 to 3: the complements of the above.
  const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (size_t j = 0; j < 3; ++j) {
    masked_step(0.f, _mm_andnot_ps(started[j], all));
    out[n - 3 + j] = last_lane(y0);
  }

  alignas(16) float lane[4][4];
  _mm_store_ps(lane[0], x0);
  _mm_store_ps(lane[1], x1);
  _mm_store_ps(lane[2], y0);
  _mm_store_ps(lane[3], y1);
  for (size_t s = 0; s < 4; ++s) {
    biquads[s].x[0] = lane[0][s];
    biquads[s].x[1] = lane[1][s];
    biquads[s].y[0] = lane[2][s];
    biquads[s].y[1] = lane[3][s];
  }
#else
  ApplyFused<4>(x, y, biquads);
#endif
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
    const float out =
        (b[1] * m_x[0] + b[2] * m_x[1] + b[0] * v) - (a[1] * m_y[1] + a[0] * m_y[0]);
    m_x[1] = m_x[0];
    m_x[0] = v;
    m_y[1] = m_y[0];
    m_y[0] = out;
    y[k] = out;
  }
}

}  // namespace webrtcimported
