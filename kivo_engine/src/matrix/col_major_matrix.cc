/*
 * Backs a column-major matrix with a Tensor whose memory comes zeroed and 16-byte aligned from
 * AllocateMatrixStorage. Resize drops the old contents before building new storage, while
 * assignment copies the data pointer, so both matrices view the same elements.
 */
#include "kivo_engine/src/matrix/col_major_matrix.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kivo_engine/src/common/shape_utils.h"

namespace kivo {

void AllocateMatrixStorage(TensorBuffer* buffer, int64_t bytes) {
  // aligned_alloc wants a multiple of the alignment; matrix storage always
  // is one (columns of a multiple of four floats).
  const size_t size = (static_cast<size_t>(bytes > 0 ? bytes : 0) + 15) & ~size_t{15};
  // A zero-byte request may yield null, which would pass for out of memory, so 16 is the least
  // asked for.
  void* p = std::aligned_alloc(16, size > 0 ? size : 16);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, size);
  buffer->reset(static_cast<uint8_t*>(p), [](uint8_t* q) { std::free(q); });
}

template <typename T>
ColMajorMatrix<T>& ColMajorMatrix<T>::operator=(const ColMajorMatrix& other) {
  // Without this check, Release would clear the very fields about to be copied.
  if (this == &other) return *this;
  Release();
  stride_ = other.stride_;
  nrows_ = other.nrows_;
  ncols_ = other.ncols_;
  size_in_bytes_ = other.size_in_bytes_;
  data_ = other.data_;
  storage_ = other.storage_;
  return *this;
}

template <typename T>
void ColMajorMatrix<T>::Resize(int rows, int cols) {
  // Released first, so an empty size or a throw below leaves an empty matrix.
  Release();
  if (rows <= 0 || cols <= 0) return;
  // Rounds up to four: 5 rows give stride 8.
  const int64_t stride = (static_cast<int64_t>(rows) + 3) & ~int64_t{3};
  const int64_t elements = stride * cols;
  if (elements > INT32_MAX) throw std::bad_alloc();  // beyond a tensor's 32-bit count
  storage_ = Tensor(TensorDims::FromVector({cols, stride}), kDataTypeFloat, nullptr,
                    AllocateMatrixStorage);
  stride_ = stride;
  nrows_ = rows;
  ncols_ = cols;
  size_in_bytes_ = elements * static_cast<int64_t>(sizeof(T));
  data_ = reinterpret_cast<T*>(storage_.Data());
}

template <typename T>
void ColMajorMatrix<T>::Release() {
  storage_.Clear();
  data_ = nullptr;
  stride_ = nrows_ = ncols_ = size_in_bytes_ = 0;
}

template class ColMajorMatrix<float>;

}  // namespace kivo
