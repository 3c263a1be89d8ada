// The engine's float matrix: a column-major matrix with the numeric
// operations the feature extractors and models share (column broadcasts,
// log-softmax, a blocked transposed product, transposes, 2-D correlation,
// row-major buffer reads and writes).
#pragma once

#include "kivo_engine/src/matrix/col_major_matrix.h"

namespace kivo {

class MatrixFloat : public ColMajorMatrix<float> {
 public:
  MatrixFloat() = default;
  MatrixFloat(int rows, int cols) : ColMajorMatrix<float>(rows, cols) {}
  // Shares the other matrix's storage.
  MatrixFloat(const ColMajorMatrix<float>& other) : ColMajorMatrix<float>(other) {}
  MatrixFloat(const MatrixFloat& other) = default;
  MatrixFloat& operator=(const MatrixFloat& other) = default;
  ~MatrixFloat() override = default;

  // Every column becomes a copy of X's only column.
  void SetColumnsFrom(const MatrixFloat& X);
  // M(r, c) += X(r, 0) and M(r, c) -= X(r, 0).
  void AddColumnToAll(const MatrixFloat& X);
  void SubtractColumnFromAll(const MatrixFloat& X);
  // M(r, c) = max(M(r, c), 0).
  void ZeroNegatives();
  // Every element becomes 0, one column after another (the padding after
  // each column is left as it is).
  void SetZero();
  // Each column minus the log of the sum of its exponentials.
  void LogSoftmaxColumns();

  // M += A^T x B: M(i, j) += sum over the rows k of B of A(k, i) B(k, j).
  // Blocked for cache reuse; never allocates.
  void Multiply(const MatrixFloat& A, const MatrixFloat& B);
  // M(r, c) += mat1(r, c) * mat2(r, c), all three of one shape.
  void AddElementwiseProduct(const MatrixFloat& mat1, const MatrixFloat& mat2);
  // M(r, c) += mat(r, c) * vec(r, 0) over mat's shape.
  void MultipleVec(const MatrixFloat& mat, const MatrixFloat& vec);

  // Row after row, without padding, into out (rows x cols floats): 0, or -1
  // for a null pointer.
  int WriteToBuffer(float* out) const;
  // The current shape filled from a row-major buffer, in storage of this
  // matrix's own: 0, or -1 for a null pointer (nothing changes).
  int ReadFromBuffer(const float* in);

  // An independent copy, padding included.
  MatrixFloat Clone() const;
  // The cols x rows transpose, built in 32 x 32 tiles; TransposeSimple gives
  // the same element by element.
  MatrixFloat Transpose() const;
  MatrixFloat TransposeSimple() const;

  // M becomes the 2-D correlation (kernel not flipped) of X with K.
  // mode: 0 valid, 1 same, 2 full. boundary: 0 pads with fill, 1 mirrors
  // the edges (edge sample repeated), anything else pads with zeros.
  void Convolve2D(const MatrixFloat& X, const MatrixFloat& K, int mode, int boundary, float fill);
};

// The inner block of Multiply: tile[j][i] += dot(A column a0 + i, B column
// b0 + j) over `len` rows, for i < ni (<= 128) and j < nj (<= 16). The
// columns start at the block's first row; strides are in floats.
using MultiplyBlockFn = void (*)(const float* a0, int64_t a_stride, int ni, const float* b0,
                                 int64_t b_stride, int nj, int len, float (*tile)[128]);
// The plain form (four float accumulators per group of four B columns),
// always available, and the one Multiply chose for this CPU.
void MultiplyBlock_Plain(const float* a0, int64_t a_stride, int ni, const float* b0,
                         int64_t b_stride, int nj, int len, float (*tile)[128]);
#if defined(__x86_64__)
void MultiplyBlock_AVX2(const float* a0, int64_t a_stride, int ni, const float* b0,
                        int64_t b_stride, int nj, int len, float (*tile)[128]);
#endif
MultiplyBlockFn ChosenMultiplyBlock();

}  // namespace kivo
