// Real FFTs of one length for the linear echo canceller: the forward
// transform scales by 1 / n, the inverse does not, so a round trip gives the
// signal back.
#pragma once

#include <cstddef>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/audio/aec/fft_data.h"

struct kiss_fftr_state;

namespace kivo {

class AecRealFft {
 public:
  // n: even, at least 2. Throws std::invalid_argument otherwise, and
  // std::bad_alloc when kissfft cannot plan it.
  explicit AecRealFft(size_t n);
  ~AecRealFft();
  AecRealFft(const AecRealFft&) = delete;
  AecRealFft& operator=(const AecRealFft&) = delete;

  size_t size() const { return n_; }
  size_t bins() const { return n_ / 2 + 1; }

  // x: n samples.
  void Fft(kivocore::span<const float> x, FftData* out);
  // The spectrum of n / 2 zeros followed by x (n / 2 samples).
  void ZeroPaddedFft(kivocore::span<const float> x, FftData* out);
  // The spectrum of older (n / 2 samples) followed by newer (n / 2).
  void PaddedFft(kivocore::span<const float> older, kivocore::span<const float> newer,
                 FftData* out);
  // x: n samples.
  void Ifft(const FftData& in, kivocore::span<float> x);

 private:
  void Forward(FftData* out);

  const size_t n_;
  kiss_fftr_state* forward_ = nullptr;
  kiss_fftr_state* inverse_ = nullptr;
  std::vector<float> time_;
  std::vector<float> bins_;  // interleaved (re, im) pairs
};

}  // namespace kivo
