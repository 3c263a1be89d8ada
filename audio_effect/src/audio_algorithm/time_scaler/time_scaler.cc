#include "audio_effect/src/audio_algorithm/time_scaler/time_scaler.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio_effect/src/dsplib/webrtc_legacy/webrtc_legacy.h"

namespace ostrel {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707963f;
constexpr float kTwoPi = 6.2831855f;
// Hops above the frame length could not be read from the accumulators.
constexpr float kMaxAlpha = 4.0f;

// The values written one after another, as the error text.
template <typename... Values>
std::string describe(const Values&... values) {
  std::ostringstream text;
  (text << ... << values);
  text << '\n';
  return text.str();
}

// std::roundf (halves away from zero) in steps SSE2 can take four at a time:
// below 2^23 adding just under one half and truncating rounds the same way;
// from 2^23 on every float is a whole number already.
inline float RoundHalfAway(float v) {
  const bool fractional = std::fabs(v) < 8388608.0f;
  const float safe = fractional ? v : 0.0f;
  const float rounded =
      static_cast<float>(static_cast<int32_t>(safe + std::copysign(0.49999997f, safe)));
  return fractional ? rounded : v;
}

// Regions of bins are mostly a few bins long and of unpredictable lengths:
// FillRegion writes the first kRegionSpill values at once, whatever the
// length, so that a branch is taken only for a longer region. What spills
// past a region is overwritten by the next one; the arrays hold kRegionSpill
// more for the last.
constexpr int32_t kRegionSpill = 8;

inline void FillRegion(float* to, int32_t length, float value) {
  for (int32_t i = 0; i < kRegionSpill; ++i) to[i] = value;
  for (int32_t i = kRegionSpill; i < length; ++i) to[i] = value;
}

uint64_t hopFor(uint64_t analysis_hop, float alpha) {
  return static_cast<uint64_t>(std::roundf(static_cast<float>(analysis_hop) * alpha));
}

}  // namespace

float fastAtan2(float y, float x) {
  if (x == 0.0f) {
    if (y > 0.0f) return kHalfPi;
    if (y < 0.0f) return -kHalfPi;
    return 0.0f;
  }
  const float z = y / x;
  float r;
  if (std::fabs(z) < 1.0f) {
    r = z / (1.0f + 0.28f * z * z);
    if (x < 0.0f) r += y < 0.0f ? -kPi : kPi;
  } else {
    r = kHalfPi - z / (z * z + 0.28f);
    if (y < 0.0f) r -= kPi;
  }
  return r;
}

float princarg(float x) { return x - RoundHalfAway(x / kTwoPi) * kTwoPi; }

void toPolar(kivocore::span<const float> re, kivocore::span<const float> im,
             kivocore::span<float> mag, kivocore::span<float> angle) {
  const size_t n = re.size();
  const float* x = re.data();
  const float* y = im.data();
  float* m = mag.data();
  float* a = angle.data();
  // fastAtan2's branches as selects, the steps the SSE2 form takes.
  for (size_t k = 0; k < n; ++k) {
    m[k] = std::sqrt(y[k] * y[k] + x[k] * x[k]);
    const float z = y[k] / x[k];
    const float inner =
        z / (1.0f + 0.28f * z * z) + (x[k] < 0.0f ? (y[k] < 0.0f ? -kPi : kPi) : 0.0f);
    const float outer = kHalfPi - z / (z * z + 0.28f) - (y[k] < 0.0f ? kPi : 0.0f);
    const float onAxis = y[k] > 0.0f ? kHalfPi : (y[k] < 0.0f ? -kHalfPi : 0.0f);
    a[k] = x[k] == 0.0f ? onAxis : (std::fabs(z) < 1.0f ? inner : outer);
  }
}

TimeScaler::TimeScaler() { init(); }

void TimeScaler::init() {
  Ra_ = kAnalysisHop;
  F_ = kFrameLength;
  Rs_ = hopFor(Ra_, alpha_);
  window_.resize(F_);
  for (uint64_t i = 0; i < F_; ++i) {
    window_[i] = 0.5f - std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(F_)) / 2.0f;
  }
  buff_in_.assign(F_, 0.0f);
  out_acc_.assign(F_, 0.0f);
  win_acc_.assign(F_, 0.0f);
  win_pad_.assign(F_, 0.0f);
  buff_in_len_ = 0;
  taken_ = 0;
  windowed_.resize(F_);
  prev_peaks_.clear();
  peaks_.clear();
  const uint64_t bins = F_ / 2 + 1;
  for (auto* bin_vector :
       {&prev_mag_, &mag_, &prev_phase_, &phase_, &prev_synth_phase_, &synth_phase_, &re_, &im_,
        &peak_rotation_, &peak_cos_, &peak_sin_, &peak_bins_, &peak_phase_, &peak_prev_phase_,
        &peak_prev_synth_}) {
    bin_vector->resize(bins);
  }
  // FillRegion may write past the last region.
  for (auto* region_vector : {&rotation_, &rotation_cos_, &rotation_sin_}) {
    region_vector->resize(bins + kRegionSpill);
  }
  packed_.resize(F_);
  // ip[0] = 0 makes the first transform build its tables.
  fft_bits_.assign(2 + static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(F_ / 2)))), 0);
  fft_table_.assign(F_ / 2, 0.0f);
}

void TimeScaler::restart() {
  init();
  first_frame_done_ = false;
  setSignalSpan(0, UINT64_MAX);
}

void TimeScaler::setSignalSpan(uint64_t begin, uint64_t end) {
  signal_begin_ = begin;
  signal_end_ = std::max(begin, end);
  spanned_ = begin > 0 || end < UINT64_MAX;
}

void TimeScaler::accumulateWindow() {
  if (!spanned_) {
    for (uint64_t m = 0; m < F_; ++m) win_acc_[m] += window_[m];
    return;
  }
  // buff_in_ holds stream samples [taken_ - F_, taken_).
  const uint64_t start = taken_ - F_;
  const uint64_t first = signal_begin_ > start ? std::min(signal_begin_ - start, F_) : 0;
  const uint64_t end = signal_end_ > start ? std::min(signal_end_ - start, F_) : 0;
  const uint64_t last = std::max(first, end);
  for (uint64_t m = 0; m < first; ++m) win_pad_[m] += window_[m];
  for (uint64_t m = first; m < last; ++m) win_acc_[m] += window_[m];
  for (uint64_t m = last; m < F_; ++m) win_pad_[m] += window_[m];
}

bool TimeScaler::isValidAlpha(float alpha) {
  return std::isfinite(alpha) && alpha > 0.0f && alpha <= kMaxAlpha &&
         hopFor(kAnalysisHop, alpha) >= 1;
}

bool TimeScaler::setAlpha(float alpha) {
  if (!isValidAlpha(alpha)) return false;
  alpha_ = alpha;
  Rs_ = hopFor(Ra_, alpha);
  return true;
}

uint64_t TimeScaler::process(kivocore::span<const float> in, kivocore::span<float> out) {
  const uint64_t in_size = in.size();
  if (in_size != Ra_) throw std::invalid_argument(describe("inSize=", in_size, "!=Ra_=", Ra_));
  if (buff_in_len_ >= F_) {
    // A frame was analysed at the last call: drop its oldest hop.
    buff_in_len_ -= in_size;
    std::copy(buff_in_.begin() + in_size, buff_in_.begin() + in_size + buff_in_len_,
              buff_in_.begin());
  } else if (buff_in_len_ + in_size > F_) {
    throw std::invalid_argument(describe("buff_in_len_=", buff_in_len_, ", F_=", F_,
                                         ", inSize=", in_size, " -> buff_in_len_ + inSize > F_"));
  }
  std::copy(in.begin(), in.end(), buff_in_.begin() + buff_in_len_);
  buff_in_len_ += in_size;
  taken_ += in_size;
  if (buff_in_len_ < F_) return 0;

  for (uint64_t i = 0; i < F_; ++i) windowed_[i] = buff_in_[i] * window_[i];
  analyse();
  if (!first_frame_done_) {
    analyseFirstFrame();
  } else {
    synthesiseFrame();
  }

  if (out.size() < Rs_)
    throw std::invalid_argument(describe("outSize=", out.size(), " < ", "Rs=", Rs_));
  if (spanned_) {
    for (uint64_t n = 0; n < Rs_; ++n) {
      win_acc_[n] = std::max(win_acc_[n], kCoverageFloor * (win_acc_[n] + win_pad_[n]));
    }
    std::copy(win_pad_.begin() + Rs_, win_pad_.end(), win_pad_.begin());
    std::fill(win_pad_.end() - Rs_, win_pad_.end(), 0.0f);
  }
  for (uint64_t n = 0; n < Rs_; ++n) {
    // Where no window has contributed yet (the very first sample of a
    // stream) there is nothing to normalise: the sample is silence.
    const float value = win_acc_[n] == 0.0f ? 0.0f : out_acc_[n] / win_acc_[n];
    // Phase changes can push a loud signal past full scale, on either side.
    out[n] = std::clamp(value, -1.0f, 1.0f);
  }
  std::copy(out_acc_.begin() + Rs_, out_acc_.end(), out_acc_.begin());
  std::fill(out_acc_.end() - Rs_, out_acc_.end(), 0.0f);
  std::copy(win_acc_.begin() + Rs_, win_acc_.end(), win_acc_.begin());
  std::fill(win_acc_.end() - Rs_, win_acc_.end(), 0.0f);
  return Rs_;
}

#if defined(__SSE2__)
void toPolar_SSE2(kivocore::span<const float> re, kivocore::span<const float> im,
                  kivocore::span<float> mag, kivocore::span<float> angle) {
  const size_t n = re.size();
  const size_t whole = n / 4 * 4;
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 c028 = _mm_set1_ps(0.28f);
  const __m128 pi = _mm_set1_ps(kPi);
  const __m128 halfPi = _mm_set1_ps(kHalfPi);
  const __m128 signBit = _mm_set1_ps(-0.0f);
  auto select = [](__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
  };
  for (size_t k = 0; k < whole; k += 4) {
    const __m128 x = _mm_loadu_ps(re.data() + k);
    const __m128 y = _mm_loadu_ps(im.data() + k);
    _mm_storeu_ps(mag.data() + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(y, y), _mm_mul_ps(x, x))));
    const __m128 yNegative = _mm_cmplt_ps(y, zero);
    const __m128 z = _mm_div_ps(y, x);
    // The same operations in the same order as fastAtan2.
    const __m128 innerTurn =
        _mm_and_ps(_mm_cmplt_ps(x, zero), _mm_xor_ps(pi, _mm_and_ps(yNegative, signBit)));
    const __m128 inner =
        _mm_add_ps(_mm_div_ps(z, _mm_add_ps(one, _mm_mul_ps(_mm_mul_ps(c028, z), z))), innerTurn);
    const __m128 outer =
        _mm_sub_ps(_mm_sub_ps(halfPi, _mm_div_ps(z, _mm_add_ps(_mm_mul_ps(z, z), c028))),
                   _mm_and_ps(yNegative, pi));
    const __m128 onAxis = _mm_or_ps(_mm_and_ps(_mm_cmpgt_ps(y, zero), halfPi),
                                    _mm_and_ps(yNegative, _mm_xor_ps(halfPi, signBit)));
    const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(signBit, z), one);
    _mm_storeu_ps(angle.data() + k,
                  select(_mm_cmpeq_ps(x, zero), onAxis, select(small, inner, outer)));
  }
  toPolar(re.subspan(whole), im.subspan(whole), mag.subspan(whole), angle.subspan(whole));
}
#endif

void sinCos(kivocore::span<const float> x, kivocore::span<float> cosine,
            kivocore::span<float> sine) {
  for (size_t k = 0; k < x.size(); ++k) {
    cosine[k] = std::cos(x[k]);
    sine[k] = std::sin(x[k]);
  }
}

#if defined(__SSE2__)
void sinCos_SSE2(kivocore::span<const float> x, kivocore::span<float> cosine,
                 kivocore::span<float> sine) {
  // The quarter turn the angle falls in, then minimax polynomials on
  // [-pi/4, pi/4] after a three-part subtraction of the quarter turns.
  const size_t n = x.size();
  const size_t whole = n / 4 * 4;
  const __m128 signBit = _mm_set1_ps(-0.0f);
  const __m128 fourOverPi = _mm_set1_ps(1.27323954473516f);
  const __m128 dp1 = _mm_set1_ps(0.78515625f);
  const __m128 dp2 = _mm_set1_ps(2.4187564849853515625e-4f);
  const __m128 dp3 = _mm_set1_ps(3.77489497744594108e-8f);
  const __m128i one = _mm_set1_epi32(1);
  const __m128i two = _mm_set1_epi32(2);
  const __m128i four = _mm_set1_epi32(4);
  for (size_t k = 0; k < whole; k += 4) {
    const __m128 v = _mm_loadu_ps(x.data() + k);
    __m128 sinSign = _mm_and_ps(v, signBit);
    __m128 a = _mm_andnot_ps(signBit, v);
    // j: the nearest even number of quarter turns at or below the octant.
    __m128i j = _mm_cvttps_epi32(_mm_mul_ps(a, fourOverPi));
    j = _mm_and_si128(_mm_add_epi32(j, one), _mm_set1_epi32(~1));
    const __m128 y = _mm_cvtepi32_ps(j);
    const __m128 swapSin = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(j, four), 29));
    const __m128 cosSign =
        _mm_castsi128_ps(_mm_slli_epi32(_mm_andnot_si128(_mm_sub_epi32(j, two), four), 29));
    const __m128 polySelect =
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(j, two), _mm_setzero_si128()));
    sinSign = _mm_xor_ps(sinSign, swapSin);
    a = _mm_sub_ps(_mm_sub_ps(_mm_sub_ps(a, _mm_mul_ps(y, dp1)), _mm_mul_ps(y, dp2)),
                   _mm_mul_ps(y, dp3));
    const __m128 z = _mm_mul_ps(a, a);
    __m128 c = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.443315711809948e-5f), z),
                          _mm_set1_ps(-1.388731625493765e-3f));
    c = _mm_add_ps(_mm_mul_ps(c, z), _mm_set1_ps(4.166664568298827e-2f));
    c = _mm_mul_ps(_mm_mul_ps(c, z), z);
    c = _mm_add_ps(_mm_sub_ps(c, _mm_mul_ps(z, _mm_set1_ps(0.5f))), _mm_set1_ps(1.0f));
    __m128 s =
        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-1.9515295891e-4f), z), _mm_set1_ps(8.3321608736e-3f));
    s = _mm_add_ps(_mm_mul_ps(s, z), _mm_set1_ps(-1.6666654611e-1f));
    s = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(s, z), a), a);
    // Odd quarter pairs swap the two polynomials.
    const __m128 sinResult = _mm_or_ps(_mm_and_ps(polySelect, s), _mm_andnot_ps(polySelect, c));
    const __m128 cosResult = _mm_or_ps(_mm_and_ps(polySelect, c), _mm_andnot_ps(polySelect, s));
    _mm_storeu_ps(sine.data() + k, _mm_xor_ps(sinResult, sinSign));
    _mm_storeu_ps(cosine.data() + k, _mm_xor_ps(cosResult, cosSign));
  }
  sinCos(x.subspan(whole), cosine.subspan(whole), sine.subspan(whole));
}
#endif

void rotateBins(kivocore::span<const float> phase, kivocore::span<const float> rotation,
                kivocore::span<const float> cosine, kivocore::span<const float> sine,
                kivocore::span<float> synth, kivocore::span<float> re, kivocore::span<float> im) {
  for (size_t b = 0; b < phase.size(); ++b) {
    synth[b] = princarg(phase[b] + rotation[b]);
    const float x = re[b];
    re[b] = x * cosine[b] - im[b] * sine[b];
    im[b] = x * sine[b] + im[b] * cosine[b];
  }
}

#if defined(__SSE2__)
namespace {

// princarg of four angles, as RoundHalfAway spells it.
inline __m128 Princarg_SSE2(__m128 x) {
  const __m128 twoPi = _mm_set1_ps(kTwoPi);
  const __m128 signBit = _mm_set1_ps(-0.0f);
  const __m128 turns = _mm_div_ps(x, twoPi);
  const __m128 fractional = _mm_cmplt_ps(_mm_andnot_ps(signBit, turns), _mm_set1_ps(8388608.0f));
  const __m128 safe = _mm_and_ps(fractional, turns);
  const __m128 nudged =
      _mm_add_ps(safe, _mm_or_ps(_mm_and_ps(safe, signBit), _mm_set1_ps(0.49999997f)));
  const __m128 rounded = _mm_cvtepi32_ps(_mm_cvttps_epi32(nudged));
  const __m128 kept = _mm_or_ps(_mm_and_ps(fractional, rounded), _mm_andnot_ps(fractional, turns));
  return _mm_sub_ps(x, _mm_mul_ps(kept, twoPi));
}

}  // namespace

void rotateBins_SSE2(kivocore::span<const float> phase, kivocore::span<const float> rotation,
                     kivocore::span<const float> cosine, kivocore::span<const float> sine,
                     kivocore::span<float> synth, kivocore::span<float> re,
                     kivocore::span<float> im) {
  const size_t n = phase.size();
  const size_t whole = n / 4 * 4;
  for (size_t b = 0; b < whole; b += 4) {
    const __m128 x = _mm_add_ps(_mm_loadu_ps(phase.data() + b), _mm_loadu_ps(rotation.data() + b));
    _mm_storeu_ps(synth.data() + b, Princarg_SSE2(x));

    const __m128 c = _mm_loadu_ps(cosine.data() + b);
    const __m128 s = _mm_loadu_ps(sine.data() + b);
    const __m128 xr = _mm_loadu_ps(re.data() + b);
    const __m128 xi = _mm_loadu_ps(im.data() + b);
    _mm_storeu_ps(re.data() + b, _mm_sub_ps(_mm_mul_ps(xr, c), _mm_mul_ps(xi, s)));
    _mm_storeu_ps(im.data() + b, _mm_add_ps(_mm_mul_ps(xr, s), _mm_mul_ps(xi, c)));
  }
  rotateBins(phase.subspan(whole), rotation.subspan(whole), cosine.subspan(whole),
             sine.subspan(whole), synth.subspan(whole), re.subspan(whole), im.subspan(whole));
}
#endif

void peakRotations(const PeakPhases& peaks, float ra, float rs, float frame,
                   kivocore::span<float> rotation) {
  for (size_t k = 0; k < rotation.size(); ++k) {
    float omega = peaks.bins[k] * kPi * ra / frame;
    omega += princarg(peaks.phase[k] - peaks.prev_phase[k] - omega);
    const float theta = princarg(peaks.prev_synth[k] + omega * rs / ra);
    rotation[k] = princarg(theta - peaks.phase[k]);
  }
}

#if defined(__SSE2__)
void peakRotations_SSE2(const PeakPhases& peaks, float ra, float rs, float frame,
                        kivocore::span<float> rotation) {
  const size_t n = rotation.size();
  const size_t whole = n / 4 * 4;
  const __m128 pi = _mm_set1_ps(kPi);
  const __m128 analysis = _mm_set1_ps(ra);
  const __m128 synthesis = _mm_set1_ps(rs);
  const __m128 length = _mm_set1_ps(frame);
  for (size_t k = 0; k < whole; k += 4) {
    const __m128 phase = _mm_loadu_ps(peaks.phase.data() + k);
    __m128 omega =
        _mm_div_ps(_mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(peaks.bins.data() + k), pi), analysis), length);
    omega = _mm_add_ps(omega, Princarg_SSE2(_mm_sub_ps(
                                  _mm_sub_ps(phase, _mm_loadu_ps(peaks.prev_phase.data() + k)), omega)));
    const __m128 theta = Princarg_SSE2(_mm_add_ps(
        _mm_loadu_ps(peaks.prev_synth.data() + k), _mm_div_ps(_mm_mul_ps(omega, synthesis), analysis)));
    _mm_storeu_ps(rotation.data() + k, Princarg_SSE2(_mm_sub_ps(theta, phase)));
  }
  const PeakPhases rest{peaks.bins.subspan(whole), peaks.phase.subspan(whole),
                        peaks.prev_phase.subspan(whole), peaks.prev_synth.subspan(whole)};
  peakRotations(rest, ra, rs, frame, rotation.subspan(whole));
}
#endif

void TimeScaler::analyse() {
  std::copy(windowed_.begin(), windowed_.end(), packed_.begin());
  WebRtc_rdft(F_, 1, packed_.data(), fft_bits_.data(), fft_table_.data());
  // The transform's sines run the other way round: im = -a[2k + 1].
  const size_t half = F_ / 2;
  re_[0] = packed_[0];
  im_[0] = 0.0f;
  re_[half] = packed_[1];
  im_[half] = 0.0f;
  for (size_t k = 1; k < half; ++k) {
    re_[k] = packed_[2 * k];
    im_[k] = -packed_[2 * k + 1];
  }
#if defined(__SSE2__)
  toPolar_SSE2(re_, im_, mag_, phase_);
#else
  toPolar(re_, im_, mag_, phase_);
#endif
}

void TimeScaler::analyseFirstFrame() {
  std::copy(mag_.begin(), mag_.end(), prev_mag_.begin());
  std::copy(phase_.begin(), phase_.end(), prev_phase_.begin());
  std::copy(phase_.begin(), phase_.end(), prev_synth_phase_.begin());
  if (phaseLock_) findPeaks(prev_mag_, prev_peaks_);
  out_acc_ = windowed_;
  std::fill(win_acc_.begin(), win_acc_.end(), 0.0f);
  std::fill(win_pad_.begin(), win_pad_.end(), 0.0f);
  accumulateWindow();
  first_frame_done_ = true;
}

void TimeScaler::synthesiseFrame() {
  if (!propagatePhases()) {
    for (size_t k = 0; k < re_.size(); ++k) {
      re_[k] = mag_[k] * std::cos(synth_phase_[k]);
      im_[k] = mag_[k] * std::sin(synth_phase_[k]);
    }
  }
  const size_t half = F_ / 2;
  // The imaginary parts at 0 and at half the rate drop out of a real signal.
  packed_[0] = re_[0];
  packed_[1] = re_[half];
  for (size_t k = 1; k < half; ++k) {
    packed_[2 * k] = re_[k];
    packed_[2 * k + 1] = -im_[k];
  }
  WebRtc_rdft(F_, -1, packed_.data(), fft_bits_.data(), fft_table_.data());
  // The inverse gives half the length times the signal.
  const float scale = 2.0f / static_cast<float>(F_);
  for (uint64_t m = 0; m < F_; ++m) out_acc_[m] += packed_[m] * scale;
  accumulateWindow();
  std::swap(prev_phase_, phase_);
  std::swap(prev_mag_, mag_);
  std::swap(prev_synth_phase_, synth_phase_);
  std::swap(prev_peaks_, peaks_);
}

bool TimeScaler::propagatePhases() {
  const float ra = static_cast<float>(Ra_);
  const float rs = static_cast<float>(Rs_);
  const float frame = static_cast<float>(F_);
  if (phaseLock_) findPeaks(mag_, peaks_);
  if (phaseLock_ && !peaks_.empty() && !prev_peaks_.empty()) {
    // Each region of bins keeps the phase relations of the analysis spectrum
    // around its peak, rotated so that the peak advances by its own
    // frequency over the synthesis hop.
    const size_t count = peaks_.size();
    const int32_t last_bin = static_cast<int32_t>(F_ / 2);
    // Each peak's phases and those of the nearest previous peak, gathered so
    // that the rotations are worked out four peaks at a time.
    size_t j = 0;
    for (size_t k = 0; k < count; ++k) {
      const int32_t p = peaks_[k];
      while (j + 1 < prev_peaks_.size() &&
             std::abs(p - prev_peaks_[j + 1]) < std::abs(p - prev_peaks_[j])) {
        ++j;
      }
      const int32_t q = prev_peaks_[j];
      peak_bins_[k] = static_cast<float>(p + q);
      peak_phase_[k] = phase_[p];
      peak_prev_phase_[k] = prev_phase_[q];
      peak_prev_synth_[k] = prev_synth_phase_[q];
    }
    const PeakPhases gathered{{peak_bins_.data(), count},
                              {peak_phase_.data(), count},
                              {peak_prev_phase_.data(), count},
                              {peak_prev_synth_.data(), count}};
    const kivocore::span<float> rotations(peak_rotation_.data(), count);
#if defined(__SSE2__)
    peakRotations_SSE2(gathered, ra, rs, frame, rotations);
#else
    peakRotations(gathered, ra, rs, frame, rotations);
#endif
    // One cosine and sine per peak, all at once.
    const kivocore::span<float> cosines(peak_cos_.data(), count);
    const kivocore::span<float> sines(peak_sin_.data(), count);
#if defined(__SSE2__)
    sinCos_SSE2(rotations, cosines, sines);
#else
    sinCos(rotations, cosines, sines);
#endif
    // The region's bins turn by its peak's rotation: a complex multiply each
    // instead of a cosine and a sine per bin.
    for (size_t k = 0; k < count; ++k) {
      const int32_t p = peaks_[k];
      const int32_t first = k == 0 ? 0 : (peaks_[k - 1] + p) / 2 + 1;
      const int32_t end = k + 1 == count ? last_bin : (p + peaks_[k + 1]) / 2;
      const int32_t length = end + 1 - first;
      FillRegion(rotation_.data() + first, length, rotations[k]);
      FillRegion(rotation_cos_.data() + first, length, cosines[k]);
      FillRegion(rotation_sin_.data() + first, length, sines[k]);
    }
    // Then all bins in one pass.
#if defined(__SSE2__)
    rotateBins_SSE2(phase_, rotation_, rotation_cos_, rotation_sin_, synth_phase_, re_, im_);
#else
    rotateBins(phase_, rotation_, rotation_cos_, rotation_sin_, synth_phase_, re_, im_);
#endif
    return true;
  }
  for (uint64_t i = 0; i <= F_ / 2; ++i) {
    float omega = kTwoPi * ra * static_cast<float>(i) / frame;
    omega += princarg(phase_[i] - prev_phase_[i] - omega);
    synth_phase_[i] = princarg(prev_synth_phase_[i] + omega * rs / ra);
  }
  return false;
}

void TimeScaler::findPeaks(const std::vector<float>& mag, std::vector<int32_t>& peaks) const {
  // peaks keeps its capacity between frames.
  peaks.resize(mag.size());
#if defined(__SSE2__)
  peaks.resize(findSpectralPeaks_SSE2(mag, peaks));
#else
  peaks.resize(findSpectralPeaks(mag, peaks));
#endif
}

size_t findSpectralPeaks(kivocore::span<const float> mag, kivocore::span<int32_t> peaks,
                         size_t from) {
  // Every bin is written and the count advances only at peaks, so the loop
  // has no unpredictable branch.
  size_t count = 0;
  for (size_t k = std::max<size_t>(from, 2); k + 2 < mag.size(); ++k) {
    const float m = mag[k];
    peaks[count] = static_cast<int32_t>(k);
    const int above = static_cast<int>(m > mag[k - 2]) & static_cast<int>(m > mag[k - 1]) &
                      static_cast<int>(m > mag[k + 1]) & static_cast<int>(m > mag[k + 2]);
    count += static_cast<size_t>(above);
  }
  return count;
}

#if defined(__SSE2__)
size_t findSpectralPeaks_SSE2(kivocore::span<const float> mag, kivocore::span<int32_t> peaks) {
  const size_t bins = mag.size();
  const float* m = mag.data();
  size_t count = 0;
  size_t k = 2;
  // Four bins compared with their four neighbours at once; each bin's index
  // is written and kept only where it is a peak.
  for (; k + 6 <= bins; k += 4) {
    const __m128 centre = _mm_loadu_ps(m + k);
    const __m128 below = _mm_and_ps(_mm_cmpgt_ps(centre, _mm_loadu_ps(m + k - 2)),
                                    _mm_cmpgt_ps(centre, _mm_loadu_ps(m + k - 1)));
    const __m128 above = _mm_and_ps(_mm_cmpgt_ps(centre, _mm_loadu_ps(m + k + 1)),
                                    _mm_cmpgt_ps(centre, _mm_loadu_ps(m + k + 2)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(below, above)));
    for (unsigned j = 0; j < 4; ++j) {
      peaks[count] = static_cast<int32_t>(k + j);
      count += (mask >> j) & 1u;
    }
  }
  const size_t rest = findSpectralPeaks(mag, peaks.subspan(count), k);
  return count + rest;
}
#endif

}  // namespace ostrel
