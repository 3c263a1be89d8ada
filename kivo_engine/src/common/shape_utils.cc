#include "kivo_engine/src/common/shape_utils.h"

#include <algorithm>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {

int64_t TensorElementSize(int data_type) {
  switch (data_type) {
    case 0:
    case 1:
    case 2: return 4;
    case 3:
    case 4:
    case 7: return 1;
    case 5:
    case 6: return 2;
    default: return 0;
  }
}

std::vector<DataType> ToDataTypes(const std::vector<int>& codes) {
  std::vector<DataType> types;
  types.reserve(codes.size());
  for (int code : codes) types.push_back(static_cast<DataType>(code));
  return types;
}

int ElementCountOf(const std::vector<int>& dims) {
  uint32_t count = 1;
  for (int d : dims) count *= static_cast<uint32_t>(d);
  return static_cast<int>(count);
}

int ElementCountOf(const std::vector<int64_t>& dims) {
  // Wrapping (unsigned) 64-bit product: a huge list gives a wrong count, not
  // undefined behaviour.
  uint64_t count = 1;
  for (int64_t d : dims) count *= static_cast<uint64_t>(d);
  return static_cast<int>(static_cast<uint32_t>(count));
}

int CeilDiv(int a, int b) { return (a + b - 1) / b; }

int RoundUpToMultiple(int a, int b) { return b * CeilDiv(a, b); }

int ClampToRange(int value, int lo, int hi) {
  const int result = std::min(std::max(value, lo), hi);
  if (value < lo || value > hi) {
    KIVO_LOG(kLogWarning) << "Input value " << value << " is not allowed, clamped to " << result;
  }
  return result;
}

}  // namespace kivo
