/*
 * Turns a list of dimensions into frame counts, setting no field until every check has passed, so
 * a refused list leaves the record all zero.
 */
#include "kivo_engine/src/matrix/node_dims.h"

#include <cstddef>
#include <cstdint>

namespace kivo {

NodeDims::NodeDims(const std::vector<int>& dims) {
  if (dims.empty() || dims.size() > static_cast<size_t>(kMaxDims)) return;
  int64_t frames = 1;
  for (size_t i = 0; i + 1 < dims.size(); ++i) {
    frames *= dims[i];
    // Checking after each factor keeps the next 64-bit product from overflowing.
    if (frames > INT32_MAX || frames < INT32_MIN) return;
  }
  const int64_t total = frames * dims.back();
  if (total > INT32_MAX || total < INT32_MIN) return;
  ndims_ = static_cast<int32_t>(dims.size());
  for (size_t i = 0; i < dims.size(); ++i) dims_[i] = dims[i];
  frames_ = static_cast<int32_t>(frames);
  feat_len_ = dims.back();
  total_len_ = static_cast<int32_t>(total);
}

}  // namespace kivo
