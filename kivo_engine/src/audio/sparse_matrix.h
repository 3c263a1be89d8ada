// Coordinate (COO) and compressed-row (CSR) sparse matrices of the down-beat
// tracker's transition model: COO to collect elements, CSR to scan them row
// by row.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

#include "common_util/span.h"

namespace kivo {
namespace sparse {

// Holds what both layouts share: the shape, the element count and the values. values_ may be
// longer than nnz_, because the derived classes grow storage and keep it, so loop to nnz() and not
// to the end of the storage.
template <typename T>
class SparseMatrixBase {
 public:
  virtual ~SparseMatrixBase() = default;

  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }
  int32_t nnz() const { return nnz_; }
  T* values() { return values_.data(); }
  const T* values() const { return values_.data(); }

 protected:
  std::vector<T> values_;
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  int32_t nnz_ = 0;
};

template <typename T>
class CooMatrix : public SparseMatrixBase<T> {
 public:
  // The count must not be negative, since Resize takes it as unsigned. Until the caller writes
  // them, the nnz elements are zeros at row 0, column 0.
  CooMatrix(int32_t rows, int32_t cols, int32_t nnz) {
    this->rows_ = rows;
    this->cols_ = cols;
    this->nnz_ = 0;
    Resize(static_cast<uint32_t>(nnz));
  }

  // Sets the element count; grows (zero-filled), never shrinks.
  void Resize(uint32_t n) {
    this->nnz_ = static_cast<int32_t>(n);
    // The count above changes on each call, the storage only when it is too small. Going from 5 to
    // 3 and back to 5 therefore brings elements 3 and 4 back with their old contents, not zeros.
    if (capacity_ < n) {
      this->values_.resize(n, T{});
      row_indices_.resize(n, 0);
      col_indices_.resize(n, 0);
      capacity_ = n;
    }
  }

  uint32_t capacity() const { return capacity_; }
  int32_t* row_indices() { return row_indices_.data(); }
  const int32_t* row_indices() const { return row_indices_.data(); }
  int32_t* col_indices() { return col_indices_.data(); }
  const int32_t* col_indices() const { return col_indices_.data(); }

 private:
  std::vector<int32_t> row_indices_;
  std::vector<int32_t> col_indices_;
  uint32_t capacity_ = 0;
};

template <typename T>
class CsrMatrix : public SparseMatrixBase<T> {
 public:
  CsrMatrix() = default;

  // Fills this matrix from `coo`; within a row the elements keep their COO
  // order.
  CsrMatrix& FromCoo(const CooMatrix<T>& coo) {
    // A counting sort by row, which needs no sorted input. Row indices must lie in [0, rows): they
    // index row_pointers_ unchecked.
    const int32_t nnz = coo.nnz();
    const int32_t rows = coo.rows();
    this->rows_ = rows;
    this->cols_ = coo.cols();
    this->nnz_ = nnz;
    if (capacity_ < static_cast<uint32_t>(nnz)) {
      this->values_.resize(static_cast<size_t>(nnz), T{});
      col_indices_.resize(static_cast<size_t>(nnz), 0);
      capacity_ = static_cast<uint32_t>(nnz);
    }
    if (row_capacity_ < static_cast<uint32_t>(rows) + 1) {
      row_pointers_.resize(static_cast<size_t>(rows) + 1, 0);
      row_capacity_ = static_cast<uint32_t>(rows) + 1;
    }
    // A reused matrix still holds the previous row pointers, and the counting below starts from
    // zero.
    std::fill(row_pointers_.begin(), row_pointers_.begin() + rows + 1, 0);
    for (int32_t k = 0; k < nnz; ++k) ++row_pointers_[static_cast<size_t>(coo.row_indices()[k])];
    int32_t sum = 0;
    // Turns counts into row starts. With 3 rows and COO rows 2, 0, 2 the counts 1, 0, 2 become the
    // starts 0, 1, 1, and the closing entry becomes 3.
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t count = row_pointers_[static_cast<size_t>(r)];
      row_pointers_[static_cast<size_t>(r)] = sum;
      sum += count;
    }
    row_pointers_[static_cast<size_t>(rows)] = nnz;
    // Each row's start serves as its write cursor. In the example the elements land at 1, 0 and 2,
    // which leaves the pointers at 1, 1, 3, 3.
    for (int32_t k = 0; k < nnz; ++k) {
      const auto dest = static_cast<size_t>(row_pointers_[static_cast<size_t>(coo.row_indices()[k])]++);
      col_indices_[dest] = coo.col_indices()[k];
      this->values_[dest] = coo.values()[k];
    }
    // Each pointer now holds the start of the next row; shift them back.
    for (int32_t r = rows; r > 0; --r) {
      // Running downwards reads each entry before it is overwritten; the example ends as 0, 1, 1,
      // 3.
      row_pointers_[static_cast<size_t>(r)] = row_pointers_[static_cast<size_t>(r) - 1];
    }
    row_pointers_[0] = 0;
    return *this;
  }

  // y = A x.
  void Multiply(kivocore::span<const T> x, kivocore::span<T> y) const {
    // y must not overlap x, as rows are written while later rows still read x.
    assert(x.size() >= static_cast<size_t>(this->cols_) && y.size() >= static_cast<size_t>(this->rows_));
    for (int32_t r = 0; r < this->rows_; ++r) {
      T sum{};
      // An empty row has equal pointers and yields 0; elements repeated at one position add up.
      for (int32_t k = row_pointers_[static_cast<size_t>(r)]; k < row_pointers_[static_cast<size_t>(r) + 1]; ++k) {
        sum += this->values_[static_cast<size_t>(k)] * x[static_cast<size_t>(col_indices_[static_cast<size_t>(k)])];
      }
      y[static_cast<size_t>(r)] = sum;
    }
  }

  const int32_t* row_pointers() const { return row_pointers_.data(); }
  const int32_t* col_indices() const { return col_indices_.data(); }
  uint32_t capacity() const { return capacity_; }
  uint32_t row_capacity() const { return row_capacity_; }

 private:
  std::vector<int32_t> row_pointers_;
  std::vector<int32_t> col_indices_;
  uint32_t capacity_ = 0;
  uint32_t row_capacity_ = 0;
};

}  // namespace sparse
}  // namespace kivo
