// The engine's n-dimensional value: a shape, an element type code and a byte
// buffer shared by every copy of the tensor (Clone makes an independent one).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kivo_engine/src/tensor/tensor_dims.h"

namespace kivo {

using TensorBuffer = std::shared_ptr<uint8_t[]>;

// Installs a new buffer of at least `bytes` bytes into *buffer.
using TensorAllocator = void (*)(TensorBuffer* buffer, int64_t bytes);

// A new byte array, contents not initialised.
void AllocateTensorBuffer(TensorBuffer* buffer, int64_t bytes);
// A new byte array set to zero.
void AllocateZeroedTensorBuffer(TensorBuffer* buffer, int64_t bytes);

// Status codes of CopyTo.
constexpr int kTensorNoData = 232;
constexpr int kTensorInvalidPointer = 233;

class Tensor {
 public:
  Tensor() = default;
  // Copies element count x element size bytes from source when it is not
  // null. A shape whose element count is negative (a negative dimension or
  // an overflowing product) logs an ERROR and gives a tensor of no elements.
  Tensor(const TensorDims& dims, int data_type, const void* source = nullptr,
         TensorAllocator allocator = AllocateTensorBuffer);

  // Copies share the buffer; a moved-from tensor keeps its shape but holds
  // no buffer.
  Tensor(const Tensor&) = default;
  Tensor& operator=(const Tensor&) = default;
  Tensor(Tensor&&) noexcept = default;
  Tensor& operator=(Tensor&&) noexcept = default;
  ~Tensor() = default;

  // Gives the tensor a new shape and type and the bytes of `data`: adopted
  // (the array must come from new[]) or copied into a buffer from the
  // allocator. Without data (null or byte_count <= 0) the tensor gets a
  // fresh buffer of its size from the allocator. A byte count below the new
  // element count x element size is refused with an ERROR: the tensor is
  // unchanged and an array offered for adoption stays the caller's.
  // Returns true when the tensor took the new shape.
  bool Assign(const TensorDims& dims, int data_type, void* data, int byte_count, bool adopt,
              TensorAllocator allocator = AllocateTensorBuffer);

  // A deep copy.
  Tensor Clone() const;

  // New dimensions over the same elements; one entry may be -1 and is then
  // computed. Refused (with an ERROR, shape unchanged, false) when an entry
  // is 0 or below -1, more than one entry is -1, the list has more than
  // MAX_DIMS entries, or the product differs from the element count.
  bool Reshape(std::vector<int> dims);

  // Drops this tensor's share of the buffer and returns to the default state.
  void Clear();

  int64_t ElementCount() const { return element_count_; }
  int64_t ElementSize() const { return element_size_; }
  int NumDims() const { return shape_.ndims; }
  // The i-th dimension, 0 outside the used ones.
  int Dim(int i) const { return static_cast<int>(shape_.Dim(i)); }
  int DataType() const { return data_type_; }
  // Whether no other tensor shares this one's buffer (so writing into it in
  // place changes no one else's values).
  bool SoleOwner() const { return data_ != nullptr && data_.use_count() == 1; }
  const TensorDims& Dims() const { return shape_; }
  int64_t ByteCount() const { return element_count_ * element_size_; }

  void* Data() { return data_.get(); }
  const void* Data() const { return data_.get(); }
  float* FloatData() { return reinterpret_cast<float*>(data_.get()); }
  const float* FloatData() const { return reinterpret_cast<const float*>(data_.get()); }
  int* IntData() { return reinterpret_cast<int*>(data_.get()); }
  const int* IntData() const { return reinterpret_cast<const int*>(data_.get()); }

  // Copies every element byte to destination: 0, or 233 for a null
  // destination, 232 when there is nothing to copy (one ERROR line each).
  int CopyTo(void* destination) const;

 private:
  TensorDims shape_;
  int64_t element_size_ = 0;
  int64_t element_count_ = 0;
  TensorBuffer data_;
  int data_type_ = 0;
};

}  // namespace kivo
