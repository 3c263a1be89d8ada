/*
 * Computes the squared magnitude of each bin, in a plain loop and, where SSE2 is compiled in, four
 * bins at a time.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"

#include <cassert>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace webrtcimported {
namespace aec3 {

void PowerSpectrum(const FftData& X, kivocore::span<float> power_spectrum) {
  assert(power_spectrum.size() == kFftLengthBy2Plus1);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    power_spectrum[k] = X.re[k] * X.re[k] + X.im[k] * X.im[k];
  }
}

#if defined(__SSE2__)
void PowerSpectrum_SSE2(const FftData& X, kivocore::span<float> power_spectrum) {
  assert(power_spectrum.size() == kFftLengthBy2Plus1);
  const float* re = X.re.data();
  const float* im = X.im.data();
  float* out = power_spectrum.data();
  // Sixteen steps cover bins 0 to 63; bin 64 gets the scalar line below, as a four-lane load there
  // would run past the array. The unaligned loads and stores put no alignment demand on the
  // output.
  for (size_t k = 0; k < kFftLengthBy2; k += 4) {
    const __m128 r = _mm_loadu_ps(re + k);
    const __m128 i = _mm_loadu_ps(im + k);
    _mm_storeu_ps(out + k, _mm_add_ps(_mm_mul_ps(r, r), _mm_mul_ps(i, i)));
  }
  out[kFftLengthBy2] =
      re[kFftLengthBy2] * re[kFftLengthBy2] + im[kFftLengthBy2] * im[kFftLengthBy2];
}
#endif

}  // namespace aec3
}  // namespace webrtcimported
