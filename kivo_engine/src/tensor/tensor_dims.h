// The shape of a tensor: up to eight dimension sizes with their row-major
// element strides.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <vector>

namespace kivo {

constexpr int MAX_DIMS = 8;

struct TensorDims {
  int32_t ndims = 0;
  int64_t dims[MAX_DIMS] = {};
  int64_t strides[MAX_DIMS] = {};

  TensorDims() = default;
  TensorDims(const TensorDims& other);
  TensorDims& operator=(const TensorDims& other);
  // A list of more than MAX_DIMS entries logs an ERROR and leaves the record
  // unchanged.
  TensorDims& operator=(std::initializer_list<int64_t> list);

  // The record of a dimension list with its strides computed; a list of more
  // than MAX_DIMS entries logs an ERROR and gives the empty record.
  static TensorDims FromVector(const std::vector<int64_t>& list);
  static TensorDims FromVector(std::initializer_list<int64_t> list);
  static TensorDims FromVector(const std::vector<int32_t>& list);

  bool IsValidIndex(int i) const { return i >= 0 && i < ndims; }
  // The entry, or 0 outside the used dimensions.
  int64_t Dim(int i) const { return IsValidIndex(i) ? dims[i] : 0; }
  int64_t Stride(int i) const { return IsValidIndex(i) ? strides[i] : 0; }

  // Product of the used dimensions (1 for none), cut to 32 bits.
  int32_t ElementCount() const;

  // "Dims = (2 3 )" and "Strides = (3 1 )", one line each, to the given
  // stream.
  void PrintDims(std::ostream& out) const;
  void PrintStrides(std::ostream& out) const;

 private:
  // Copies the used entries of a list of at most MAX_DIMS values.
  template <typename T>
  void SetFrom(const T* values, int count);
};

}  // namespace kivo
