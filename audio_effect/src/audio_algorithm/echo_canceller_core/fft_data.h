// The 65-bin spectrum of one 128-point real transform.
#pragma once

#include <array>
#include <cstdint>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "common_util/span.h"

namespace webrtcimported {

struct FftData {
  // Sets every value to zero.
  void Clear() {
    re.fill(0.f);
    im.fill(0.f);
  }

  // Copies v; the imaginary parts of bins 0 and 64 become zero, as a real
  // transform leaves them.
  void Assign(const FftData& v) {
    re = v.re;
    im = v.im;
    im[0] = im[kFftLengthBy2] = 0.f;
  }

  // power_spectrum[k] = re[k]^2 + im[k]^2 for the 65 bins, by the plain loop
  // or the four-lane form (the same values).
  void Spectrum(int32_t optimization, kivocore::span<float> power_spectrum) const;

  // Reads the transform's packed layout: [re0, re64, re1, im1, ..., re63, im63].
  // The imaginary parts of bins 0 and 64 are zero.
  void CopyFromPackedArray(const std::array<float, kFftLength>& packed) {
    re[0] = packed[0];
    re[kFftLengthBy2] = packed[1];
    im[0] = im[kFftLengthBy2] = 0.f;
    for (size_t k = 1; k < kFftLengthBy2; ++k) {
      re[k] = packed[2 * k];
      im[k] = packed[2 * k + 1];
    }
  }

  // Writes the packed layout above; the imaginary parts of bins 0 and 64 are
  // not part of it.
  void CopyToPackedArray(std::array<float, kFftLength>* packed) const {
    std::array<float, kFftLength>& v = *packed;
    v[0] = re[0];
    v[1] = re[kFftLengthBy2];
    for (size_t k = 1; k < kFftLengthBy2; ++k) {
      v[2 * k] = re[k];
      v[2 * k + 1] = im[k];
    }
  }

  std::array<float, kFftLengthBy2Plus1> re;
  std::array<float, kFftLengthBy2Plus1> im;
};

namespace aec3 {
void PowerSpectrum(const FftData& X, kivocore::span<float> power_spectrum);
#if defined(__SSE2__)
void PowerSpectrum_SSE2(const FftData& X, kivocore::span<float> power_spectrum);
#endif
}  // namespace aec3

inline void FftData::Spectrum(int32_t optimization, kivocore::span<float> power_spectrum) const {
#if defined(__SSE2__)
  if (optimization == kAec3OptimizationSse2) {
    aec3::PowerSpectrum_SSE2(*this, power_spectrum);
    return;
  }
#endif
  (void)optimization;
  aec3::PowerSpectrum(*this, power_spectrum);
}

}  // namespace webrtcimported
