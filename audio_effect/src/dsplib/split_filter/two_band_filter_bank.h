// Splits a frame into a low and a high band of half the length with a
// quadrature mirror pair of all-pass cascades, and merges them back.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "common_util/span.h"

namespace webrtcimported {

class TwoBandFilterBank {
 public:
  static constexpr size_t kNumBands = 2;

  explicit TwoBandFilterBank(size_t length);
  TwoBandFilterBank(const TwoBandFilterBank&) = delete;
  TwoBandFilterBank& operator=(const TwoBandFilterBank&) = delete;

  // in: the full-band frame; bands: kNumBands outputs of length / 2 samples.
  void analyze(kivocore::span<const float> in, float* const* bands);
  // bands: kNumBands inputs of split_length samples; out: 2 * split_length.
  void synthesize(const float* const* bands, size_t split_length, kivocore::span<float> out);

 private:
  const size_t band_length_;
  std::array<std::array<float, 6>, kNumBands> analysis_state_{};
  std::array<std::array<float, 6>, kNumBands> synthesis_state_{};
  std::array<std::vector<float>, kNumBands> in_buffer_;
  std::array<std::vector<float>, kNumBands> filtered_buffer_;
};

}  // namespace webrtcimported
