/*
 * Windows a frame, transforms it and reads the bins back, all through two buffers the object owns:
 * time_ for samples and spectrum_ for interleaved bins. Forward and both inverses overwrite both
 * buffers, so results have to be read before the next transform, and one object cannot run two
 * transforms at once. kissfft plans exist for every accepted size, while larger powers of two go
 * forward through the radix-4 transform instead. The vector loops handle whole groups and hand the
 * remainder to narrower loops, with the same rounding at each width.
 */
#include "kivo_engine/src/audio/real_fft.h"

#include <kiss_fftr.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <complex>
#include <cmath>
#include <cstring>

#include "common_util/cpu_features.h"
#include "kivo_engine/src/common/log_message.h"
#include "music_dsp/dsp/fft_radix4.h"

namespace kivo {

namespace {

// Largest transform a feature front end may ask for (2^20 points).
constexpr int kMaxFftSize = 1 << 20;
// The smallest power of two taken by the radix-4 transform.
constexpr int kSmallestRadix4 = 16;

// A power of two has one bit set, so clearing the lowest set bit leaves 0: 16 & 15 = 0, but 12 &
// 11 = 8.
bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

#if defined(__x86_64__)
// Whether the AVX2 loops below may run: chosen once.
bool WideLoops() {
  static const bool wide = kivocore::cpuFeatures().avx2;
  return wide;
}

// out[i] = x[i] x window[i] in double, rounded to float, as the scalar
// loop does, four at a time; returns how many it did.
__attribute__((target("avx2"))) int WindowFrameAvx2(const float* x, const double* window,
                                                    int count, float* out) {
  int i = 0;
  // The last count % 4 samples are left to the caller's scalar loop, which resumes at the returned
  // index. Unaligned loads and stores are needed because centring can start the output at any
  // float.
  for (; i + 4 <= count; i += 4) {
    const __m256d v = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + i)),
                                    _mm256_loadu_pd(window + i));
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(v));
  }
  return i;
}

// The magnitudes (or their squares) of interleaved bins, eight at a time;
// vsqrtps rounds as sqrtf does. Returns how many it did.
__attribute__((target("avx2"))) int MagnitudesAvx2(const float* bins, int count, float* out,
                                                   bool squared) {
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256 a = _mm256_loadu_ps(bins + 2 * k);
    const __m256 b = _mm256_loadu_ps(bins + 2 * k + 8);
    // Each 128-bit half holds two bins of a, then two of b: bins 0, 1, 4, 5
    // in the low half, 2, 3, 6, 7 in the high one.
    const __m256 re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    // The root is taken even when the square is wanted: squaring the rounded root gives the bits a
    // squared magnitude has, which re^2 + im^2 alone may miss in the last place.
    __m256 m = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im)));
    if (squared) m = _mm256_mul_ps(m, m);
    // Back in bin order.
    m = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(m), _MM_SHUFFLE(3, 1, 2, 0)));
    _mm256_storeu_ps(out + k, m);
  }
  return k;
}
#endif

}  // namespace

// A refused size leaves both plans null and both buffers empty, which is the state valid() reports
// and the other methods test first.
RealFft::RealFft(int n, bool centre) : n_(n), centre_(centre) {
  if (n <= 0 || n % 2 != 0 || n > kMaxFftSize) {
    KIVO_LOG(kLogError) << "RealFft needs an even size between 2 and " << kMaxFftSize << ", got "
                        << n << ".\n";
    return;
  }
  forward_ = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  inverse_ = kiss_fftr_alloc(n, 1, nullptr, nullptr);
  if (!valid()) {
    // One of the two allocations may have succeeded; freeing null is harmless. Both pointers are
    // then cleared so that the destructor does not free them again.
    kiss_fftr_free(forward_);
    kiss_fftr_free(inverse_);
    forward_ = inverse_ = nullptr;
    return;
  }
  // n / 2 + 1 bins of two floats each: n = 512 gives 257 bins in 514 floats.
  spectrum_.assign(static_cast<size_t>(n + 2), 0.0f);
  time_.assign(static_cast<size_t>(n), 0.0f);
  if (IsPowerOfTwo(n) && n >= kSmallestRadix4) {
    radix4_ = std::make_unique<Quillmar::MusicDSP::DSP::FFTRadix4>();
    radix4_->init(n);
  }
}

RealFft::~RealFft() {
  kiss_fftr_free(forward_);
  kiss_fftr_free(inverse_);
}

bool RealFft::Forward(const float* x, const double* window, int count) {
  if (!valid()) return false;
  if (count == 0) count = n_;
  if (count < 0 || count > n_) return false;
  // With n = 512 and count = 400, centring gives offset 56: samples land in 56 .. 455, and 0 .. 55
  // and 456 .. 511 are cleared, since time_ still holds the previous transform's samples.
  const int offset = centre_ ? (n_ - count) / 2 : 0;
  // Only what the frame leaves out is zeroed.
  std::fill(time_.begin(), time_.begin() + offset, 0.0f);
  std::fill(time_.begin() + offset + count, time_.end(), 0.0f);
  float* time = time_.data() + offset;
  int i = 0;
#if defined(__x86_64__)
  if (WideLoops()) i = WindowFrameAvx2(x, window, count, time);
#endif
  for (; i < count; ++i) {
    // The product is formed in double and rounded once, matching the AVX2 loop, so where the
    // vector part stops does not alter the result.
    time[i] = static_cast<float>(static_cast<double>(x[i]) * window[i]);
  }
  if (radix4_) {
    radix4_->forwardReal(time_.data(), reinterpret_cast<std::complex<float>*>(spectrum_.data()));
  } else {
    kiss_fftr(forward_, time_.data(), reinterpret_cast<kiss_fft_cpx*>(spectrum_.data()));
  }
  return true;
}

void RealFft::GetRealImag(MatrixFloat& real, MatrixFloat& imag, int row, int count) const {
  if (!valid()) return;
  if (count == 0) count = static_cast<int>(real.NumCols());
  // The smallest limit wins, so neither matrix is overrun; columns beyond it keep their old
  // values.
  const int64_t bins = std::min<int64_t>({NumBins(), count, real.NumCols(), imag.NumCols()});
  if (row < 0 || row >= real.NumRows() || row >= imag.NumRows()) return;
  for (int64_t i = 0; i < bins; ++i) {
    real.At(row, i) = spectrum_[2 * i];
    imag.At(row, i) = spectrum_[2 * i + 1];
  }
}

void RealFft::GetMagnitude(MatrixFloat& magnitude, int row, int count) const {
  if (!valid()) return;
  if (count == 0) count = static_cast<int>(magnitude.NumCols());
  const int64_t bins = std::min<int64_t>({NumBins(), count, magnitude.NumCols()});
  if (row < 0 || row >= magnitude.NumRows()) return;
  for (int64_t i = 0; i < bins; ++i) {
    const float re = spectrum_[2 * i];
    const float im = spectrum_[2 * i + 1];
    magnitude.At(row, i) = std::sqrt(re * re + im * im);
  }
}

void RealFft::MagnitudesOfBins(const float* bins, int count, float* out, bool squared) {
  int k = 0;
#if defined(__x86_64__)
  // The loops continue from one shared index: with AVX2, 13 bins go as 8, then 4 with SSE2, then 1
  // scalar.
  if (WideLoops()) k = MagnitudesAvx2(bins, count, out, squared);
#endif
#if defined(__SSE2__)
  // sqrtps rounds as sqrtf does, so the lanes give the scalar values.
  for (; k + 4 <= count; k += 4) {
    const __m128 a = _mm_loadu_ps(bins + 2 * k);
    const __m128 b = _mm_loadu_ps(bins + 2 * k + 4);
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 m = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
    if (squared) m = _mm_mul_ps(m, m);
    _mm_storeu_ps(out + k, m);
  }
#endif
  for (; k < count; ++k) {
    const float re = bins[2 * k];
    const float im = bins[2 * k + 1];
    const float m = std::sqrt(re * re + im * im);
    out[k] = squared ? m * m : m;
  }
}

bool RealFft::Inverse(const MatrixFloat& a, const MatrixFloat& b, int num_bins,
                      const double* window, const double* window_sum, int count, int row,
                      float* out, bool real_imag) {
  // Unlike in Forward, a count of 0 is refused here rather than read as n.
  if (!valid() || count <= 0 || count > n_ || row < 0 || row >= a.NumRows() ||
      row >= b.NumRows()) {
    return false;
  }
  const int64_t bins = std::min<int64_t>({NumBins(), num_bins, a.NumCols(), b.NumCols()});
  // Clears what the last transform left, so bins the matrices do not supply enter as zero.
  std::fill(spectrum_.begin(), spectrum_.end(), 0.0f);
  for (int64_t i = 0; i < bins; ++i) {
    const float x = a.At(row, i);
    const float y = b.At(row, i);
    if (real_imag) {
      spectrum_[2 * i] = x;
      spectrum_[2 * i + 1] = y;
    } else {
      spectrum_[2 * i] = x * std::cos(y);
      spectrum_[2 * i + 1] = x * std::sin(y);
    }
  }
  // kissfft's inverse is unscaled, so a forward and inverse pair returns n times the signal; the
  // division by n_ below removes that factor.
  kiss_fftri(inverse_, reinterpret_cast<const kiss_fft_cpx*>(spectrum_.data()), time_.data());
  const int offset = centre_ ? (n_ - count) / 2 : 0;
  for (int i = 0; i < count; ++i) {
    const int p = offset + i;
    out[p] = static_cast<float>(out[p] + time_[p] * window[i]);
    out[p] = std::fabs(window_sum[i]) > 1e-5
                 ? static_cast<float>(out[p] / window_sum[i] / n_)
                 : 0.0f;
  }
  return true;
}

const float* RealFft::InversePolar(const float* magnitude, const float* phase, int num_bins) {
  if (!valid()) return nullptr;
  std::fill(spectrum_.begin(), spectrum_.end(), 0.0f);
  // A negative num_bins becomes 0, which yields n zero samples.
  const int bins = std::min(NumBins(), std::max(num_bins, 0));
  for (int i = 0; i < bins; ++i) {
    spectrum_[2 * i] = magnitude[i] * std::cos(phase[i]);
    spectrum_[2 * i + 1] = magnitude[i] * std::sin(phase[i]);
  }
  kiss_fftri(inverse_, reinterpret_cast<const kiss_fft_cpx*>(spectrum_.data()), time_.data());
  // The pointer is into time_, so a later Forward or Inverse overwrites these samples too. No
  // window, centring or division by n has been applied.
  return time_.data();
}

}  // namespace kivo
