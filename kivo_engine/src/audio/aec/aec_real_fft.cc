/*
 * Wraps kissfft's real transforms of one length. Each forward variant fills time_ and Forward
 * turns it into scaled, separate real and imaginary arrays; Ifft interleaves a spectrum back and
 * inverts it. time_ and bins_ are scratch shared by the calls, so one object must not be used from
 * two threads at once.
 */
#include "kivo_engine/src/audio/aec/aec_real_fft.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cassert>
#include <new>
#include <stdexcept>

namespace kivo {

AecRealFft::AecRealFft(size_t n) : n_(n) {
  if (n < 2 || n % 2 != 0) throw std::invalid_argument("the FFT length must be even");
  forward_ = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
  inverse_ = kiss_fftr_alloc(static_cast<int>(n), 1, nullptr, nullptr);
  if (forward_ == nullptr || inverse_ == nullptr) {
    // The destructor does not run when a constructor throws, so whichever plan was made is
    // released here.
    kiss_fftr_free(forward_);
    kiss_fftr_free(inverse_);
    throw std::bad_alloc();
  }
  time_.resize(n);
  // Two floats per bin: n = 8 has 5 bins and needs 10 floats.
  bins_.resize(2 * bins());
}

AecRealFft::~AecRealFft() {
  kiss_fftr_free(forward_);
  kiss_fftr_free(inverse_);
}

void AecRealFft::Forward(FftData* out) {
  kiss_fftr(forward_, time_.data(), reinterpret_cast<kiss_fft_cpx*>(bins_.data()));
  // A constant input of 1 sums to n in bin 0, so scaling makes that bin 1.
  const float scale = 1.f / static_cast<float>(n_);
  for (size_t k = 0; k < bins(); ++k) {
    out->re[k] = bins_[2 * k] * scale;
    out->im[k] = bins_[2 * k + 1] * scale;
  }
}

void AecRealFft::Fft(kivocore::span<const float> x, FftData* out) {
  assert(x.size() == n_);
  std::copy(x.begin(), x.end(), time_.begin());
  Forward(out);
}

void AecRealFft::ZeroPaddedFft(kivocore::span<const float> x, FftData* out) {
  assert(x.size() == n_ / 2);
  // time_ still holds the previous input, so the zero half has to be written on each call.
  std::fill(time_.begin(), time_.begin() + n_ / 2, 0.f);
  std::copy(x.begin(), x.end(), time_.begin() + n_ / 2);
  Forward(out);
}

void AecRealFft::PaddedFft(kivocore::span<const float> older, kivocore::span<const float> newer,
                           FftData* out) {
  assert(older.size() == n_ / 2 && newer.size() == n_ / 2);
  std::copy(older.begin(), older.end(), time_.begin());
  std::copy(newer.begin(), newer.end(), time_.begin() + n_ / 2);
  Forward(out);
}

void AecRealFft::Ifft(const FftData& in, kivocore::span<float> x) {
  assert(x.size() == n_);
  for (size_t k = 0; k < bins(); ++k) {
    bins_[2 * k] = in.re[k];
    bins_[2 * k + 1] = in.im[k];
  }
  kiss_fftri(inverse_, reinterpret_cast<const kiss_fft_cpx*>(bins_.data()), x.data());
}

}  // namespace kivo
