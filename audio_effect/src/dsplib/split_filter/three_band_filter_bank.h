// Splits a frame into three bands of a third of its length with a
// cosine-modulated polyphase bank over a 48-tap low-pass prototype, and
// merges them back (reconstruction is approximate).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "audio_effect/src/dsplib/split_filter/sparse_fir_filter.h"
#include "common_util/span.h"

namespace webrtcimported {

class ThreeBandFilterBank {
 public:
  static constexpr size_t kNumBands = 3;
  static constexpr size_t kSparsity = 4;
  static constexpr size_t kNumCoeffs = 4;
  static constexpr size_t kNumFilters = kNumBands * kSparsity;

  explicit ThreeBandFilterBank(size_t length);
  ThreeBandFilterBank(const ThreeBandFilterBank&) = delete;
  ThreeBandFilterBank& operator=(const ThreeBandFilterBank&) = delete;

  void analyze(kivocore::span<const float> in, float* const* bands);
  void synthesize(const float* const* bands, size_t split_length, kivocore::span<float> out);

 private:
  std::vector<float> in_buffer_;
  std::vector<float> filtered_buffer_;
  std::vector<std::unique_ptr<SparseFIRFilter>> analysis_phase_filters_;
  std::vector<std::unique_ptr<SparseFIRFilter>> synthesis_phase_filters_;
  std::array<std::array<float, kNumBands>, kNumFilters> modulation_table_{};
};

}  // namespace webrtcimported
