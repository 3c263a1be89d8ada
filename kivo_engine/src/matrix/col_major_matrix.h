// A column-major float matrix whose columns are padded to a multiple of four
// floats in 16-byte aligned, zero-filled storage held by a Tensor; copies
// share the storage.
#pragma once

#include <cstdint>

#include "kivo_engine/src/tensor/tensor.h"

namespace kivo {

// 16-byte aligned, zero-filled bytes; throws std::bad_alloc when memory is
// exhausted.
void AllocateMatrixStorage(TensorBuffer* buffer, int64_t bytes);

template <typename T>
class ColMajorMatrix {
 public:
  ColMajorMatrix() = default;
  // A rows x cols matrix of zeros.
  ColMajorMatrix(int rows, int cols) { Resize(rows, cols); }
  ColMajorMatrix(const ColMajorMatrix& other) = default;
  // Releases this matrix's storage first, then shares the other's.
  ColMajorMatrix& operator=(const ColMajorMatrix& other);
  virtual ~ColMajorMatrix() { Release(); }

  // Zeros of the new shape in storage of its own (other copies keep the old
  // storage). A shape without elements (or a negative one) is empty.
  void Resize(int rows, int cols);
  // Drops this matrix's share of the storage; the matrix is empty.
  void Release();

  int64_t NumRows() const { return nrows_; }
  int64_t NumCols() const { return ncols_; }
  int64_t Stride() const { return stride_; }
  int64_t SizeInBytes() const { return size_in_bytes_; }
  T* Data() { return data_; }
  const T* Data() const { return data_; }
  // No index is checked.
  T* ColumnPtr(int64_t c) { return data_ + c * stride_; }
  const T* ColumnPtr(int64_t c) const { return data_ + c * stride_; }
  T* ElementPtr(int64_t r, int64_t c) { return ColumnPtr(c) + r; }
  const T* ElementPtr(int64_t r, int64_t c) const { return ColumnPtr(c) + r; }
  T At(int64_t r, int64_t c) const { return *ElementPtr(r, c); }
  T& At(int64_t r, int64_t c) { return *ElementPtr(r, c); }

 protected:
  int64_t stride_ = 0;
  int64_t nrows_ = 0;
  int64_t ncols_ = 0;
  int64_t size_in_bytes_ = 0;
  T* data_ = nullptr;
  Tensor storage_;
};

extern template class ColMajorMatrix<float>;

}  // namespace kivo
