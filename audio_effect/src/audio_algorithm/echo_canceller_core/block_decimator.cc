/*
 * Lowers the sample rate of a block by 2, 4 or 8 by filtering it and then keeping one sample per
 * factor. The filter sections are picked by factor at construction, and the low-pass has to come
 * before the dropping of samples, or content above the new Nyquist frequency would fold into the
 * kept band.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_decimator.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

namespace webrtcimported {

std::vector<BiQuadParam> DecimatorLowPassSections(size_t down_sampling_factor) {
  if (down_sampling_factor == 4) {
    // These zeros lie on the unit circle at about 95, 51 and 45 degrees; 45 is the new Nyquist
    // frequency, 180 / 4.
    constexpr float kGain = 0.262506962f;
    return {{{-0.0887384191f, 0.996054947f}, {0.759162247f, 0.238410652f}, kGain},
            {{0.622738302f, 0.782430172f}, {0.748921096f, 0.541015208f}, kGain},
            {{0.711076915f, 0.703114212f}, {0.748955369f, 0.639246166f}, kGain}};
  }
  if (down_sampling_factor == 8) {
    // Mirrored zeros at DC and at the Nyquist frequency.
    const BiQuadParam section({1.f, 0.f}, {0.760181487f, 0.464235425f}, 0.103304781f, true);
    return {section, section, section, section, section};
  }
  const BiQuadParam section({-1.f, 0.f}, {0.138332307f, 0.407431751f}, 0.227117971f);
  return {section, section, section};
}

std::vector<BiQuadParam> DecimatorHighPassSections(size_t down_sampling_factor) {
  // The low-pass for 8 already has zeros at DC, so it needs no further section to remove an
  // offset.
  if (down_sampling_factor == 8) return {};
  return {{{1.f, 0.f}, {0.72712177f, 0.212969035f}, 0.757076383f}};
}

BlockDecimator::BlockDecimator(size_t down_sampling_factor)
    : down_sampling_factor_(down_sampling_factor),
      filter_(DecimatorLowPassSections(down_sampling_factor),
              DecimatorHighPassSections(down_sampling_factor)) {
  assert(down_sampling_factor_ == 2 || down_sampling_factor_ == 4 || down_sampling_factor_ == 8);
}

void BlockDecimator::Decimate(kivocore::span<const float> in, kivocore::span<float> out) {
  assert(in.size() == kBlockSize);
  assert(out.size() == kBlockSize / down_sampling_factor_);
  std::array<float, kBlockSize> x;
  filter_.Process(in.first(kBlockSize), x);
  const size_t n = std::min(out.size(), kBlockSize / down_sampling_factor_);
  // For factor 4, out[0], out[1] and out[2] take x[0], x[4] and x[8].
  for (size_t j = 0; j < n; ++j) out[j] = x[j * down_sampling_factor_];
}

}  // namespace webrtcimported
