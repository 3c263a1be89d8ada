/*
 * Works on the matrix column by column, touching only the real rows and mostly in place, so every
 * copy that shares the storage sees the change; Clone gives a separate one. Multiply cuts the
 * product into tiles and hands each to a block function picked once for the CPU, which adds dot
 * products to a small stack array. The buffer reads and writes go through Transpose, because the
 * outside layout is row-major. Convolve2D and ReadFromBuffer build their result in new storage and
 * assign it at the end.
 */
#include "kivo_engine/src/matrix/matrix_float.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "common_util/cpu_features.h"
#include "kivo_engine/src/common/engine_assert.h"
#include "kivo_engine/src/common/log_add.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Enables these instructions for the marked functions alone, so they may run only after a check
// that the CPU has them.
#define KIVO_AVX2_FMA __attribute__((target("avx2,fma")))
#endif

namespace kivo {
namespace {

// The Multiply blocking: 16 columns of B by 128 columns of A by 512 rows,
// summed in a 16 x 128 tile on the stack.
constexpr int kBlockB = 16;
// Must equal the 128 in the tile parameter of the block functions, or the call in Multiply does
// not compile.
constexpr int kBlockA = 128;
constexpr int kBlockRows = 512;
constexpr int kTile = 32;  // transpose tile

// Four dot products of one A column with four B columns, four float
// accumulators in row order.
inline void Dot4(const float* a, const float* b, int64_t b_stride, int len, float* s) {
  // The result overwrites s; adding it to the tile is left to the caller.
  const float* b1 = b + b_stride;
  const float* b2 = b1 + b_stride;
  const float* b3 = b2 + b_stride;
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  for (int k = 0; k < len; ++k) {
    const float x = a[k];
    s0 += x * b[k];
    s1 += x * b1[k];
    s2 += x * b2[k];
    s3 += x * b3[k];
  }
  s[0] = s0;
  s[1] = s1;
  s[2] = s2;
  s[3] = s3;
}

inline float Dot1(const float* a, const float* b, int len) {
  float s = 0.0f;
  for (int k = 0; k < len; ++k) s += a[k] * b[k];
  return s;
}

}  // namespace

void MultiplyBlock_Plain(const float* a0, int64_t a_stride, int ni, const float* b0,
                         int64_t b_stride, int nj, int len, float (*tile)[128]) {
  // The largest multiple of four: 14 columns give 12 for Dot4 and leave 2 for Dot1.
  const int nj4 = nj & ~3;
  for (int i = 0; i < ni; ++i) {
    const float* a = a0 + i * a_stride;
    int j = 0;
    for (; j < nj4; j += 4) {
      float s[4];
      Dot4(a, b0 + j * b_stride, b_stride, len, s);
      for (int q = 0; q < 4; ++q) tile[j + q][i] += s[q];
    }
    for (; j < nj; ++j) tile[j][i] += Dot1(a, b0 + j * b_stride, len);
  }
}

#if defined(__x86_64__)
namespace {

// Folds the eight lanes in half three times: 8 to 4 by adding the upper half to the lower, then 4
// to 2, then 2 to 1.
KIVO_AVX2_FMA inline float HorizontalSum(__m256 v) {
  __m128 x = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  x = _mm_add_ps(x, _mm_movehl_ps(x, x));
  x = _mm_add_ss(x, _mm_movehdup_ps(x));
  return _mm_cvtss_f32(x);
}

// tile[j][i] += the NI x NJ dot products of A columns a[0 .. NI) with B
// columns b[0 .. NJ), eight rows per step in lanes, the rest in scalars.
template <int NI, int NJ>
KIVO_AVX2_FMA inline void DotBlock(const float* const* a, const float* const* b, int len,
                                   float (*tile)[128], int i, int j) {
  // One running sum per pair of columns. The 3 x 4 block needs 12 of them plus three A vectors and
  // one B vector, which just fills the 16 AVX2 registers.
  __m256 acc[NI][NJ];
  for (int p = 0; p < NI; ++p)
    for (int q = 0; q < NJ; ++q) acc[p][q] = _mm256_setzero_ps();
  // With 13 rows, 8 go through the lanes and the last 5 through the scalar loop below.
  const int len8 = len & ~7;
  for (int k = 0; k < len8; k += 8) {
    __m256 av[NI];
    for (int p = 0; p < NI; ++p) av[p] = _mm256_loadu_ps(a[p] + k);
    for (int q = 0; q < NJ; ++q) {
      const __m256 bv = _mm256_loadu_ps(b[q] + k);
      for (int p = 0; p < NI; ++p) acc[p][q] = _mm256_fmadd_ps(av[p], bv, acc[p][q]);
    }
  }
  for (int p = 0; p < NI; ++p) {
    for (int q = 0; q < NJ; ++q) {
      float s = HorizontalSum(acc[p][q]);
      for (int k = len8; k < len; ++k) s += a[p][k] * b[q][k];
      // Added, not stored, because the tile already holds the sums of earlier row blocks.
      tile[j + q][i + p] += s;
    }
  }
}

// Takes the A columns in threes and the rest singly: 128 columns make 42 groups of three and 2
// single ones.
template <int NJ>
KIVO_AVX2_FMA inline void DotRows(const float* a0, int64_t a_stride, int ni, const float* const* b,
                                  int len, float (*tile)[128], int j) {
  int i = 0;
  for (; i + 3 <= ni; i += 3) {
    const float* a[3] = {a0 + i * a_stride, a0 + (i + 1) * a_stride, a0 + (i + 2) * a_stride};
    DotBlock<3, NJ>(a, b, len, tile, i, j);
  }
  for (; i < ni; ++i) {
    const float* a[1] = {a0 + i * a_stride};
    DotBlock<1, NJ>(a, b, len, tile, i, j);
  }
}

}  // namespace

// Takes the B columns in fours, then singly. Summing in lanes with fused multiply-adds rounds
// differently from the plain form, so the two may differ in the last bits.
KIVO_AVX2_FMA void MultiplyBlock_AVX2(const float* a0, int64_t a_stride, int ni, const float* b0,
                                      int64_t b_stride, int nj, int len, float (*tile)[128]) {
  int j = 0;
  for (; j + 4 <= nj; j += 4) {
    const float* b[4] = {b0 + j * b_stride, b0 + (j + 1) * b_stride, b0 + (j + 2) * b_stride,
                         b0 + (j + 3) * b_stride};
    DotRows<4>(a0, a_stride, ni, b, len, tile, j);
  }
  for (; j < nj; ++j) {
    const float* b[1] = {b0 + j * b_stride};
    DotRows<1>(a0, a_stride, ni, b, len, tile, j);
  }
}
#endif

MultiplyBlockFn ChosenMultiplyBlock() {
  // Initialised once, even when several threads make the first call; later calls just read the
  // pointer.
  static const MultiplyBlockFn chosen = [] {
#if defined(__x86_64__)
    const kivocore::CpuFeatures& cpu = kivocore::cpuFeatures();
    // Both flags are needed, as the function is compiled to use both instruction sets.
    if (cpu.avx2 && cpu.fma) return &MultiplyBlock_AVX2;
#endif
    return &MultiplyBlock_Plain;
  }();
  return chosen;
}

void MatrixFloat::SetColumnsFrom(const MatrixFloat& X) {
  KIVO_ASSERT(X.NumCols() == 1);
  for (int64_t c = 0; c < ncols_; ++c) {
    // Reads nrows_ floats from X, so X must have at least as many rows as this matrix.
    std::memcpy(ColumnPtr(c), X.ColumnPtr(0), static_cast<size_t>(nrows_) * sizeof(float));
  }
}

void MatrixFloat::AddColumnToAll(const MatrixFloat& X) {
  KIVO_ASSERT(X.NumCols() == 1);
  const float* x = X.ColumnPtr(0);
  for (int64_t c = 0; c < ncols_; ++c) {
    float* m = ColumnPtr(c);
    for (int64_t r = 0; r < nrows_; ++r) m[r] += x[r];
  }
}

void MatrixFloat::SubtractColumnFromAll(const MatrixFloat& X) {
  KIVO_ASSERT(X.NumCols() == 1);
  const float* x = X.ColumnPtr(0);
  for (int64_t c = 0; c < ncols_; ++c) {
    float* m = ColumnPtr(c);
    for (int64_t r = 0; r < nrows_; ++r) m[r] -= x[r];
  }
}

void MatrixFloat::ZeroNegatives() {
  for (int64_t c = 0; c < ncols_; ++c) {
    float* m = ColumnPtr(c);
    // A NaN stays a NaN: it does not compare less than 0, so std::max returns its first argument.
    for (int64_t r = 0; r < nrows_; ++r) m[r] = std::max(m[r], 0.0f);
  }
}

void MatrixFloat::SetZero() {
  for (int64_t c = 0; c < ncols_; ++c) std::fill_n(ColumnPtr(c), nrows_, 0.0f);
}

void MatrixFloat::LogSoftmaxColumns() {
  for (int64_t c = 0; c < ncols_; ++c) {
    float* m = ColumnPtr(c);
    // Stands for the log of an empty sum. The whole column has to be summed before the next loop
    // changes it; a column {0, 0} sums to log 2, about 0.693, and both elements become -0.693.
    float s = -FLT_MAX;
    for (int64_t r = 0; r < nrows_; ++r) s = LogAdd(s, m[r]);
    for (int64_t r = 0; r < nrows_; ++r) m[r] -= s;
  }
}

// This matrix must not share storage with A or B, because finished tiles are added to it while
// later tiles still read both.
void MatrixFloat::Multiply(const MatrixFloat& A, const MatrixFloat& B) {
  // This matrix may be larger than the product, and the elements beyond it keep their values. Rows
  // of A past the last row of B are ignored.
  KIVO_ASSERT(nrows_ >= A.NumCols() && ncols_ >= B.NumCols() && A.NumRows() >= B.NumRows());
  const MultiplyBlockFn block = ChosenMultiplyBlock();
  const int a_cols = static_cast<int>(A.NumCols());
  const int b_cols = static_cast<int>(B.NumCols());
  const int rows = static_cast<int>(B.NumRows());
  for (int j0 = 0; j0 < b_cols; j0 += kBlockB) {
    const int j1 = std::min(j0 + kBlockB, b_cols);
    for (int i0 = 0; i0 < a_cols; i0 += kBlockA) {
      const int i1 = std::min(i0 + kBlockA, a_cols);
      // Cleared once per pair of column blocks and then carried through all the row blocks: 1000
      // rows are summed in two calls, of 512 and 488 rows.
      float tile[kBlockB][kBlockA] = {};
      for (int k0 = 0; k0 < rows; k0 += kBlockRows) {
        const int k1 = std::min(k0 + kBlockRows, rows);
        block(A.ElementPtr(k0, i0), A.Stride(), i1 - i0, B.ElementPtr(k0, j0), B.Stride(),
              j1 - j0, k1 - k0, tile);
      }
      // Edge tiles are only partly filled, so just the part inside the product is added. With 300
      // columns in A, the last tile is 300 - 256 = 44 wide.
      for (int j = j0; j < j1; ++j) {
        float* m = ElementPtr(i0, j);
        for (int i = 0; i < i1 - i0; ++i) m[i] += tile[j - j0][i];
      }
    }
  }
}

void MatrixFloat::AddElementwiseProduct(const MatrixFloat& mat1, const MatrixFloat& mat2) {
  KIVO_ASSERT(mat1.NumCols() == mat2.NumCols() && mat1.NumCols() == ncols_);
  KIVO_ASSERT(mat1.NumRows() == mat2.NumRows() && mat1.NumRows() == nrows_);
  for (int64_t c = 0; c < ncols_; ++c) {
    float* m = ColumnPtr(c);
    const float* x = mat1.ColumnPtr(c);
    const float* y = mat2.ColumnPtr(c);
    for (int64_t r = 0; r < nrows_; ++r) m[r] += x[r] * y[r];
  }
}

void MatrixFloat::MultipleVec(const MatrixFloat& mat, const MatrixFloat& vec) {
  // The string literal is never null, so it leaves the condition as it is and only adds its text
  // to the expression.
  KIVO_ASSERT(1 == vec.NumCols() && "MultipleVec: 2nd params must be 1 col mat!\n");
  const float* v = vec.ColumnPtr(0);
  // The loops follow mat's shape, so this matrix must be at least that large, and vec needs as
  // many rows as mat.
  for (int64_t c = 0; c < mat.NumCols(); ++c) {
    float* m = ColumnPtr(c);
    const float* x = mat.ColumnPtr(c);
    for (int64_t r = 0; r < mat.NumRows(); ++r) m[r] += x[r] * v[r];
  }
}

int MatrixFloat::WriteToBuffer(float* out) const {
  if (out == nullptr) return -1;
  // In the transpose each row of this matrix is one contiguous column, so a row goes out in a
  // single copy. In a matrix with 2 columns, row 1 starts at out + 2.
  const MatrixFloat t = Transpose();
  for (int64_t r = 0; r < nrows_; ++r) {
    std::memcpy(out + r * ncols_, t.ColumnPtr(r), static_cast<size_t>(ncols_) * sizeof(float));
  }
  return 0;
}

int MatrixFloat::ReadFromBuffer(const float* in) {
  if (in == nullptr) return -1;
  // The scratch matrix has the swapped shape, so each input row fills one column, and transposing
  // it restores the orientation.
  MatrixFloat rows(static_cast<int>(ncols_), static_cast<int>(nrows_));
  for (int64_t r = 0; r < nrows_; ++r) {
    std::memcpy(rows.ColumnPtr(r), in + r * ncols_, static_cast<size_t>(ncols_) * sizeof(float));
  }
  *this = rows.Transpose();
  return 0;
}

MatrixFloat MatrixFloat::Clone() const {
  MatrixFloat copy(static_cast<int>(nrows_), static_cast<int>(ncols_));
  // Both matrices have the same shape and so the same stride, which lets one copy cover all
  // columns. The test keeps an empty matrix's null pointer away from memcpy.
  if (size_in_bytes_ != 0) std::memcpy(copy.data_, data_, static_cast<size_t>(size_in_bytes_));
  return copy;
}

MatrixFloat MatrixFloat::Transpose() const {
  MatrixFloat t(static_cast<int>(ncols_), static_cast<int>(nrows_));
  // Rounds down to whole tiles: 70 rows give 64 tiled rows and leave 6. Small tiles keep both the
  // columns read and the columns written in cache.
  const int64_t rows_tiled = nrows_ / kTile * kTile;
  const int64_t cols_tiled = ncols_ / kTile * kTile;
  for (int64_t c0 = 0; c0 < cols_tiled; c0 += kTile) {
    for (int64_t r0 = 0; r0 < rows_tiled; r0 += kTile) {
      for (int64_t c = c0; c < c0 + kTile; ++c) {
        const float* src = ColumnPtr(c);
        for (int64_t r = r0; r < r0 + kTile; ++r) t.At(c, r) = src[r];
      }
    }
  }
  // The rows below the tiles (all columns), then the columns right of the
  // tiles in the tiled rows.
  for (int64_t c = 0; c < ncols_; ++c) {
    for (int64_t r = rows_tiled; r < nrows_; ++r) t.At(c, r) = At(r, c);
  }
  // For 70 x 40 the loop above covered rows 64 to 69 of all columns; this one covers columns 32 to
  // 39 of rows 0 to 63, so no element is written twice.
  for (int64_t c = cols_tiled; c < ncols_; ++c) {
    for (int64_t r = 0; r < rows_tiled; ++r) t.At(c, r) = At(r, c);
  }
  return t;
}

MatrixFloat MatrixFloat::TransposeSimple() const {
  MatrixFloat t(static_cast<int>(ncols_), static_cast<int>(nrows_));
  for (int64_t c = 0; c < ncols_; ++c)
    for (int64_t r = 0; r < nrows_; ++r) t.At(c, r) = At(r, c);
  return t;
}

// Copies X into a padded matrix P in which every output element has a full kernel window, then
// correlates P with K. Since the result is assigned last, X or K may be this matrix itself.
void MatrixFloat::Convolve2D(const MatrixFloat& X, const MatrixFloat& K, int mode, int boundary,
                             float fill) {
  const int64_t xr = X.NumRows(), xc = X.NumCols(), kr = K.NumRows(), kc = K.NumCols();
  int64_t out_rows = 0, out_cols = 0;
  // For 5 rows of X and 3 of K the result has 3 rows in mode 0, 5 in mode 1 and 7 in mode 2.
  switch (mode) {
    case 0:
      out_rows = xr - kr + 1;
      out_cols = xc - kc + 1;
      break;
    case 1:
      out_rows = xr;
      out_cols = xc;
      break;
    case 2:
      out_rows = xr + kr - 1;
      out_cols = xc + kc - 1;
      break;
    default: KIVO_ASSERT(false);
  }
  // In mode 0 a kernel one row longer than X gives 0 rows, which is allowed; a longer one gives a
  // negative count.
  KIVO_ASSERT(out_rows >= 0 && out_cols >= 0);
  MatrixFloat out(static_cast<int>(out_rows), static_cast<int>(out_cols));
  if (out.NumRows() == 0 || kr == 0 || kc == 0) {
    *this = out;
    return;
  }
  const int64_t pr = out_rows + kr - 1, pc = out_cols + kc - 1;
  MatrixFloat P(static_cast<int>(pr), static_cast<int>(pc));
  // An odd total of padding puts the extra row or column at the end: 4 kernel rows in mode 1 need
  // 3 rows of padding, 1 before the data and 2 after.
  const int64_t row_off = (pr - xr) / 2, col_off = (pc - xc) / 2;
  // P starts out as zeros, so the other boundary values need no fill here.
  if (boundary == 0) {
    for (int64_t c = 0; c < pc; ++c) std::fill(P.ColumnPtr(c), P.ColumnPtr(c) + pr, fill);
  }
  for (int64_t c = 0; c < xc; ++c) {
    std::memcpy(P.ElementPtr(row_off, col_off + c), X.ColumnPtr(c),
                static_cast<size_t>(xr) * sizeof(float));
  }
  if (boundary == 1) {
    // Mirror with the edge sample repeated: the row pads of the data rows
    // first, then the column pads of every column, so the corners come
    // from the mirrored row pads. A pad longer than the data mirrors what
    // the pad itself already holds.
    const int64_t e = col_off + xc - 1;
    // With two columns of padding on each side, a row a b c becomes b a a b c c b.
    for (int64_t r = row_off; r < row_off + xr; ++r) {
      for (int64_t k = 0; k < col_off; ++k) P.At(r, col_off - k - 1) = P.At(r, col_off + k);
      for (int64_t m = 0; e + m + 1 < pc; ++m) P.At(r, e + m + 1) = P.At(r, e - m);
    }
    const int64_t f = row_off + xr - 1;
    for (int64_t c = 0; c < pc; ++c) {
      float* col = P.ColumnPtr(c);
      for (int64_t k = 0; k < row_off; ++k) col[row_off - k - 1] = col[row_off + k];
      for (int64_t m = 0; f + m + 1 < pr; ++m) col[f + m + 1] = col[f - m];
    }
  }
  for (int64_t c = 0; c < out_cols; ++c) {
    float* o = out.ColumnPtr(c);
    for (int64_t j = 0; j < kc; ++j) {
      const float* p = P.ColumnPtr(c + j);
      const float* k = K.ColumnPtr(j);
      // Each kernel column adds its share to the output column, so all the inner loops run along
      // contiguous columns.
      for (int64_t n = 0; n < out_rows; ++n) {
        float s = 0.0f;
        for (int64_t i = 0; i < kr; ++i) s += p[n + i] * k[i];
        o[n] += s;
      }
    }
  }
  *this = out;
}

}  // namespace kivo
