// An FIR filter whose taps are spaced tap_spacing samples apart and delayed by
// delay_offset samples; keeps the input history between blocks.
#pragma once

#include <cstddef>
#include <vector>

#include "common_util/span.h"

namespace webrtcimported {

class SparseFIRFilter {
 public:
  SparseFIRFilter(const float* taps, size_t tap_count, size_t tap_spacing, size_t delay_offset);
  SparseFIRFilter(const SparseFIRFilter&) = delete;
  SparseFIRFilter& operator=(const SparseFIRFilter&) = delete;

  // out must hold in.size() samples.
  void apply(kivocore::span<const float> in, kivocore::span<float> out);

 private:
  const size_t tap_spacing_;
  const size_t delay_offset_;
  std::vector<float> taps_;
  std::vector<float> history_;
};

}  // namespace webrtcimported
