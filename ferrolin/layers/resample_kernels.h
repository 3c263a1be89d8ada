// The per-axis tables and the kernels of the upsampling and resize layers:
// for every output row or column a source index and a weight pair, as floats
// for float data and in Q9 (512 = 1.0) for int8 and int16 data, whose four
// products sum to 2^18.
#pragma once

#include <cstdint>
#include <vector>

namespace ferrolin {

// The largest extent the tables serve.
constexpr std::int32_t kMaxResampleExtent = 32767;

struct ResampleAxis {
  std::vector<std::int32_t> index;
  std::vector<float> w0, w1;
  std::vector<std::int32_t> q0, q1;

  // Appends source s with fraction f: weights (1 - f, f).
  void Add(std::int32_t s, float f);
  void Clear();
};

// The four taps (s, s + 1) x (s', s' + 1) of every output pixel of every
// image. With `zero_outside` a tap outside the image counts 0 (the unclamped
// tables); otherwise the second tap stops at the last row or column.
template <typename T>
void ResampleLinear(const T* in, T* out, std::int32_t images, std::int32_t h, std::int32_t w,
                    std::int32_t c, const ResampleAxis& rows, const ResampleAxis& cols,
                    bool zero_outside);

// The lengths of the stretches of output columns whose source columns go up
// by exactly 1 from one column to the next (0, 0, 1, 1, 2, 2 gives 1, 2, 2, 1).
std::vector<std::int32_t> ResampleRuns(const std::vector<std::int32_t>& cols);

// Every output pixel (y, x) of every image takes input pixel (rows y, cols x),
// each run of `runs` copied as one block.
template <typename T>
void ResampleNearest(const T* in, T* out, std::int32_t images, std::int32_t h, std::int32_t w,
                     std::int32_t c, const std::vector<std::int32_t>& rows,
                     const std::vector<std::int32_t>& cols, const std::vector<std::int32_t>& runs);

}  // namespace ferrolin
