// Produces the echo canceller's 65-bin spectra from blocks of 64 samples, and
// time signals back from spectra, with the 128-point real transform
// (webrtc-audio-processing's vector form of it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"
#include "common_util/span.h"

namespace webrtcimported {

class Aec3Fft {
 public:
  enum class Window : int32_t { kRectangular = 0, kHanning = 1, kSqrtHanning = 2 };

  Aec3Fft();
  Aec3Fft(const Aec3Fft&) = delete;
  Aec3Fft& operator=(const Aec3Fft&) = delete;

  // Forward transform without scaling; x may be overwritten. An x on a
  // 16-byte boundary is transformed in place, any other through a copy.
  // Where the processor has AVX2, both directions run the eight-lane
  // transform below instead, which leaves x as it was.
  void Fft(std::array<float, kFftLength>* x, FftData* X);

  // Inverse transform without scaling: the result is 64 times the signal.
  void Ifft(const FftData& X, std::array<float, kFftLength>* x);

  // Transforms 64 zeros followed by the 64 samples of x, which are first
  // weighted by the 64-point Hann window for kHanning. kSqrtHanning is not a
  // window of this transform: debug builds assert, others take it as
  // kRectangular.
  void ZeroPaddedFft(kivocore::span<const float> x, Window window, FftData* X);

  // Transforms x_old followed by x (64 samples each), weighted by the 128-point
  // square-root Hann window for kSqrtHanning. kHanning is not a window of this
  // transform: debug builds assert, others take it as kRectangular.
  void PaddedFft(kivocore::span<const float> x, kivocore::span<const float> x_old, Window window,
                 FftData* X);
};

#if defined(__x86_64__) || defined(__i386__)
namespace aec3 {
// The same 128-point real transform on eight lanes, for processors with
// AVX2: the 64 complex samples x[2m] + i x[2m+1] through an 8 x 8 split of
// the 64-point transform, then the split into the real signal's bins; the
// inverse folds the bins back and gives 64 times the signal. The library's
// layout, signs and scaling; the values differ from the library's by
// rounding (a relative 1e-6 of the largest bin or sample).
void Rdft128Forward_AVX2(const std::array<float, kFftLength>& x, FftData* X);
void Rdft128Inverse_AVX2(const FftData& X, std::array<float, kFftLength>* x);
}  // namespace aec3
#endif

}  // namespace webrtcimported
