// The frame shape of one pipeline port: how many frames a step consumes or
// produces and how many floats each frame holds.
#pragma once

#include <cstdint>
#include <vector>

namespace kivo {

struct NodeDims {
  static constexpr int kMaxDims = 8;

  // All zeros: a port that cannot be used.
  NodeDims() = default;
  // From a list of dimensions: the last is the frame length, the product of
  // the others the frames per step (1 for a single dimension; negative when a
  // leading dimension is -1, meaning as many frames as the buffer holds). A
  // list longer than kMaxDims, or one whose counts do not fit 32 bits, gives
  // the all-zero record, which the pipeline refuses.
  explicit NodeDims(const std::vector<int>& dims);

  int32_t ndims_ = 0;
  int32_t dims_[kMaxDims] = {};
  int32_t frames_ = 0;
  int32_t feat_len_ = 0;
  int32_t total_len_ = 0;
};

}  // namespace kivo
