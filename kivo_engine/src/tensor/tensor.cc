/*
 * Holds a block of typed elements together with its shape, and lets it be filled, replaced,
 * cloned, reshaped and copied out. Shape, type, element size, count and buffer have to agree, so
 * Assign and Reshape do their checks first and change members last; a refused call leaves the
 * tensor as it was. Storage comes from an allocator function, except where Assign takes over the
 * caller's array.
 */
#include "kivo_engine/src/tensor/tensor.h"

#include <cstring>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/shape_utils.h"

namespace kivo {
namespace {

// The element count of a shape, or 0 (with an ERROR) for one that no buffer
// can hold.
int64_t CheckedElementCount(const TensorDims& dims) {
  const int32_t count = dims.ElementCount();
  // A negative count marks an unusable shape. Answering 0 makes the tensor empty, where the
  // negative number would become a huge size once cast to size_t.
  if (count < 0) {
    KIVO_LOG(kLogError) << "Invalid tensor dims, element count " << count << "\n";
    return 0;
  }
  return count;
}

}  // namespace

void AllocateTensorBuffer(TensorBuffer* buffer, int64_t bytes) {
  // Sizes of 0 or less give an array of length zero. The contents are not initialized, so the
  // caller has to fill them.
  buffer->reset(new uint8_t[static_cast<size_t>(bytes > 0 ? bytes : 0)]);
}

void AllocateZeroedTensorBuffer(TensorBuffer* buffer, int64_t bytes) {
  // The trailing parentheses are what sets the bytes to zero.
  buffer->reset(new uint8_t[static_cast<size_t>(bytes > 0 ? bytes : 0)]());
}

Tensor::Tensor(const TensorDims& dims, int data_type, const void* source,
               TensorAllocator allocator)
    : shape_(dims),
      element_size_(TensorElementSize(data_type)),
      element_count_(CheckedElementCount(dims)),
      data_type_(data_type) {
  // A source has to hold at least ByteCount() bytes, as no length comes with it; without a source
  // the contents are what the allocator leaves.
  allocator(&data_, ByteCount());
  if (source != nullptr && ByteCount() > 0) {
    std::memcpy(data_.get(), source, static_cast<size_t>(ByteCount()));
  }
}

bool Tensor::Assign(const TensorDims& dims, int data_type, void* data, int byte_count, bool adopt,
                    TensorAllocator allocator) {
  const int64_t size = TensorElementSize(data_type);
  const int64_t count = CheckedElementCount(dims);
  const bool has_data = data != nullptr && byte_count > 0;
  // Six elements of 4 bytes need 24, so 20 are refused while 30 would pass. After a refusal the
  // caller still owns the data, with adopt set as well.
  if (has_data && byte_count < count * size) {
    KIVO_LOG(kLogError) << "Assign: " << byte_count << " bytes given for " << count * size
                        << " bytes of tensor\n";
    return false;
  }
  TensorBuffer fresh;
  if (!has_data) {
    allocator(&fresh, count * size);
  } else if (adopt) {
    // Ownership passes here. The array is later released like the ones allocated above, so it has
    // to come from new uint8_t[].
    fresh.reset(static_cast<uint8_t*>(data));
  } else {
    allocator(&fresh, byte_count);
    std::memcpy(fresh.get(), data, static_cast<size_t>(byte_count));
  }
  shape_ = dims;
  data_type_ = data_type;
  element_size_ = size;
  element_count_ = count;
  data_ = std::move(fresh);
  return true;
}

Tensor Tensor::Clone() const {
  Tensor copy;
  copy.shape_ = shape_;
  copy.data_type_ = data_type_;
  copy.element_size_ = element_size_;
  copy.element_count_ = element_count_;
  AllocateTensorBuffer(&copy.data_, ByteCount());
  if (element_count_ != 0 && data_ != nullptr) {
    std::memcpy(copy.data_.get(), data_.get(), static_cast<size_t>(ByteCount()));
  }
  return copy;
}

bool Tensor::Reshape(std::vector<int> dims) {
  int unknown = 0;
  size_t unknown_at = 0;
  // Starting at 1 means that an empty list of dims asks for exactly one element.
  int64_t known = 1;
  for (size_t i = 0; i < dims.size(); ++i) {
    if (dims[i] == -1) {
      ++unknown;
      unknown_at = i;
    } else if (dims[i] > 0) {
      // Once above any element count the product stops growing, so it
      // cannot overflow.
      known = known > INT32_MAX ? known : known * dims[i];
    } else {
      KIVO_LOG(kLogError) << "Ivalid dim value:" << dims[i] << "\n";
      return false;
    }
  }
  if (unknown > 1) {
    KIVO_LOG(kLogError) << "Too many -1 dim, count:" << unknown << "\n";
    return false;
  }
  if (dims.size() > static_cast<size_t>(MAX_DIMS)) {
    KIVO_LOG(kLogError) << "Error: dimensions exceed MAX_DIMS limit";
    return false;
  }
  if (unknown == 1) {
    // With 12 elements, {3, -1} becomes {3, 4} and {5, -1} is refused. The second condition
    // catches the empty tensor, where 0 divides evenly but would give a dim of 0.
    if (element_count_ % known != 0 || element_count_ / known == 0) {
      KIVO_LOG(kLogError) << "element counts not between original dims and target dims\n";
      return false;
    }
    dims[unknown_at] = static_cast<int>(element_count_ / known);
  } else if (known != element_count_) {
    KIVO_LOG(kLogError) << "element counts not between original dims and target dims\n";
    return false;
  }
  // The elements stay where they are; just their grouping changes.
  shape_ = TensorDims::FromVector(dims);
  return true;
}

void Tensor::Clear() { *this = Tensor(); }

int Tensor::CopyTo(void* destination) const {
  if (destination == nullptr) {
    KIVO_LOG(kLogError) << "Invalid data pointer.\n";
    return kTensorInvalidPointer;
  }
  if (element_count_ == 0 || data_ == nullptr) {
    KIVO_LOG(kLogError) << "No data.\n";
    return kTensorNoData;
  }
  // The destination needs room for ByteCount() bytes, which cannot be checked from a bare pointer.
  std::memcpy(destination, data_.get(), static_cast<size_t>(ByteCount()));
  return 0;
}

}  // namespace kivo
