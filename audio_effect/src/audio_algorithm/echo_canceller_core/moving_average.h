// Averages a vector element by element over the current call and a fixed
// number of previous calls.
#pragma once

#include <cstddef>
#include <vector>

#include "common_util/span.h"

namespace webrtcimported {

class MovingAverage {
 public:
  // mem_len is the averaging length, at least 1.
  MovingAverage(size_t num_elem, size_t mem_len);
  MovingAverage(const MovingAverage&) = delete;
  MovingAverage& operator=(const MovingAverage&) = delete;

  // output may be another buffer than input; input is not changed.
  void Average(kivocore::span<const float> input, kivocore::span<float> output);

 private:
  const size_t num_elem_;
  const size_t mem_len_;
  const float scaling_;
  std::vector<float> memory_;
  size_t mem_index_ = 0;
};

}  // namespace webrtcimported
