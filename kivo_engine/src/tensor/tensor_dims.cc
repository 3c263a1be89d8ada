/*
 * Turns dimension lists into shape records. The list forms all end in one routine that stores the
 * entries and derives the strides from the last dimension backwards; it does no bounds check, so
 * the test against MAX_DIMS has to come before it. Only the first ndims entries of either array
 * carry meaning, and copying and printing stop there.
 */
#include "kivo_engine/src/tensor/tensor_dims.h"

#include <iostream>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

void LogTooManyDims() { KIVO_LOG(kLogError) << "Error: dimensions exceed MAX_DIMS limit"; }

}  // namespace

template <typename T>
void TensorDims::SetFrom(const T* values, int count) {
  ndims = count;
  for (int i = 0; i < count; ++i) dims[i] = static_cast<int64_t>(values[i]);
  if (count > 0) {
    strides[count - 1] = 1;
    // Wrapping products: absurd shapes give absurd strides, never undefined
    // behaviour.
    for (int i = count - 2; i >= 0; --i) {
      // For {2, 3, 4} the strides become 1, then 1 x 4 = 4, then 4 x 3 = 12; dims[0] enters none
      // of them.
      strides[i] = static_cast<int64_t>(static_cast<uint64_t>(strides[i + 1]) *
                                        static_cast<uint64_t>(dims[i + 1]));
    }
  }
}

TensorDims::TensorDims(const TensorDims& other) { *this = other; }

TensorDims& TensorDims::operator=(const TensorDims& other) {
  ndims = other.ndims;
  // Entries past other.ndims keep their old values; Dim() and Stride() answer 0 for them.
  for (int i = 0; i < ndims; ++i) {
    dims[i] = other.dims[i];
    strides[i] = other.strides[i];
  }
  return *this;
}

TensorDims& TensorDims::operator=(std::initializer_list<int64_t> list) {
  if (list.size() > static_cast<size_t>(MAX_DIMS)) {
    LogTooManyDims();
    return *this;
  }
  SetFrom(list.begin(), static_cast<int>(list.size()));
  return *this;
}

TensorDims TensorDims::FromVector(const std::vector<int64_t>& list) {
  TensorDims d;
  if (list.size() > static_cast<size_t>(MAX_DIMS)) {
    LogTooManyDims();
    return d;
  }
  d.SetFrom(list.data(), static_cast<int>(list.size()));
  return d;
}

// Without this overload a braced list such as {2, 3} would fit both vector forms equally and be
// ambiguous.
TensorDims TensorDims::FromVector(std::initializer_list<int64_t> list) {
  return FromVector(std::vector<int64_t>(list));
}

TensorDims TensorDims::FromVector(const std::vector<int32_t>& list) {
  TensorDims d;
  if (list.size() > static_cast<size_t>(MAX_DIMS)) {
    LogTooManyDims();
    return d;
  }
  d.SetFrom(list.data(), static_cast<int>(list.size()));
  return d;
}

int32_t TensorDims::ElementCount() const {
  uint32_t count = 1;
  // Unsigned products wrap: {-2, 3} gives -6 and {65536, 65536} gives 0.
  for (int i = 0; i < ndims; ++i) count *= static_cast<uint32_t>(dims[i]);
  return static_cast<int32_t>(count);
}


void TensorDims::PrintDims(std::ostream& out) const {
  out << "Dims = (";
  for (int i = 0; i < ndims; ++i) out << dims[i] << " ";
  out << ")" << std::endl;
}

void TensorDims::PrintStrides(std::ostream& out) const {
  out << "Strides = (";
  for (int i = 0; i < ndims; ++i) out << strides[i] << " ";
  out << ")" << std::endl;
}

}  // namespace kivo
