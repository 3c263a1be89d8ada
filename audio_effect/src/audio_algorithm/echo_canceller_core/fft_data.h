// The 65-bin spectrum of one 128-point real transform.
#pragma once

#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

namespace webrtcimported {

struct FftData {
  // Sets every value to zero.
  void Clear() {
    re.fill(0.f);
    im.fill(0.f);
  }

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

}  // namespace webrtcimported
