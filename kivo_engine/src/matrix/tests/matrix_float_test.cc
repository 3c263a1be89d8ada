/*
 * Checks the float matrix against reference results that are simple enough to verify by eye.
 * Inputs are random or hand-written matrices; the operation under test runs on them and RowsOf
 * flattens the result, so whole matrices compare as plain vectors. Products are compared with a
 * sum kept in double, the block kernels with the plain kernel, and the 2-D convolution with a
 * direct loop. The tests share no state, and fixed seeds repeat the same inputs from run to run.
 */
#include "kivo_engine/src/matrix/matrix_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "common_util/cpu_features.h"

namespace {

using kivo::MatrixFloat;

// Entries lie in [-1, 1), and the same shape and seed give the same matrix, so a failing case can
// be repeated. The tests' fixed tolerances rely on that small range.
MatrixFloat Random(int rows, int cols, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  MatrixFloat m(rows, cols);
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) m.At(r, c) = d(rng);
  return m;
}

// rows x cols from values given row after row.
MatrixFloat FromRows(int rows, int cols, const std::vector<float>& values) {
  // values must hold at least rows * cols entries, which is not checked. In a 2 x 3 matrix, entry
  // (1, 0) comes from values[3].
  MatrixFloat m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m.At(r, c) = values[r * cols + c];
  return m;
}

// Reading through At leaves out the padding below each column: a 5 x 3 matrix with stride 8 gives
// 15 values, not 24.
std::vector<float> RowsOf(const MatrixFloat& m) {
  std::vector<float> v;
  for (int64_t r = 0; r < m.NumRows(); ++r)
    for (int64_t c = 0; c < m.NumCols(); ++c) v.push_back(m.At(r, c));
  return v;
}

TEST(ColMajorMatrixTest, ShapeStrideAndSharing) {
  struct Case {
    int rows, cols;
    int64_t stride, bytes;
  };
  // The stride is the row count rounded up to a multiple of four: 5 rows give 8, and 8 * 3 floats
  // take 96 bytes. Four rows need no padding, so 4 * 3 floats take 48.
  for (const Case& c : {Case{5, 3, 8, 96}, Case{4, 3, 4, 48}, Case{0, 7, 0, 0}, Case{7, 0, 0, 0}}) {
    const MatrixFloat m(c.rows, c.cols);
    EXPECT_EQ(m.Stride(), c.stride);
    EXPECT_EQ(m.SizeInBytes(), c.bytes);
    EXPECT_EQ(m.NumRows() * m.NumCols(), static_cast<int64_t>(c.rows) * c.cols);
    // One zero dimension empties the whole shape: 7 x 0 reports no rows either, and no storage is
    // held.
    if (c.bytes == 0) {
      EXPECT_EQ(m.Data(), nullptr);
      EXPECT_EQ(m.NumRows(), 0);
    } else {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(m.Data()) % 16, 0u);
    }
  }
  MatrixFloat a = Random(5, 3, 1);
  // Resizing to the shape already held still clears the values.
  a.Resize(5, 3);
  for (float v : RowsOf(a)) EXPECT_EQ(v, 0.0f);
  // A plain copy shares storage, so the write through b shows up in a.
  MatrixFloat b = a;
  b.At(2, 1) = 9.0f;
  EXPECT_EQ(a.At(2, 1), 9.0f);
  const std::vector<float> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Row 2, column 1 of the new values is 8, so a reading 9 afterwards proves that b took storage
  // of its own.
  ASSERT_EQ(b.ReadFromBuffer(rows.data()), 0);
  EXPECT_EQ(RowsOf(b), rows);
  EXPECT_EQ(a.At(2, 1), 9.0f);  // detached from the copy
  // Clone separates at once, unlike a plain copy: the write to c must not reach b.
  MatrixFloat c = b.Clone();
  c.At(0, 0) = -1.0f;
  EXPECT_EQ(b.At(0, 0), 1.0f);
}

TEST(MatrixFloatTest, BufferReadsAndWritesAreRowMajor) {
  MatrixFloat m(2, 3);
  const float cols[3][2] = {{1, 2}, {3, 4}, {5, 6}};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r) m.At(r, c) = cols[c][r];
  std::vector<float> out(6);
  ASSERT_EQ(m.WriteToBuffer(out.data()), 0);
  EXPECT_EQ(out, (std::vector<float>{1, 3, 5, 2, 4, 6}));
  MatrixFloat back(2, 3);
  ASSERT_EQ(back.ReadFromBuffer(out.data()), 0);
  EXPECT_EQ(RowsOf(back), RowsOf(m));
  EXPECT_EQ(m.WriteToBuffer(nullptr), -1);
  // A refused read leaves the matrix as it was: entry (1, 0) still holds 2, the fourth value read
  // before.
  EXPECT_EQ(back.ReadFromBuffer(nullptr), -1);
  EXPECT_EQ(back.At(1, 0), 2.0f);
}

TEST(MatrixFloatTest, TransposeTwiceIsTheIdentity) {
  // 64 and 32 are multiples of 32, while 33 and 129 are one past a multiple, so both even and
  // ragged edges are covered.
  for (const auto& shape : {std::pair<int, int>{1, 1}, {33, 70}, {64, 32}, {129, 7}}) {
    const MatrixFloat m = Random(shape.first, shape.second, 3);
    const MatrixFloat t = m.Transpose();
    ASSERT_EQ(t.NumRows(), m.NumCols());
    // Two transposes could cancel the same mistake, so the single transpose is also compared with
    // the simple one.
    EXPECT_EQ(RowsOf(t), RowsOf(m.TransposeSimple()));
    EXPECT_EQ(RowsOf(t.Transpose()), RowsOf(m));
  }
}

// The block kernels this CPU can run, the plain one first.
std::vector<kivo::MultiplyBlockFn> Kernels() {
  std::vector<kivo::MultiplyBlockFn> k = {&kivo::MultiplyBlock_Plain};
#if defined(__x86_64__)
  // Asked at run time, because a CPU lacking either feature would stop at an illegal instruction
  // inside this kernel.
  if (kivocore::cpuFeatures().avx2 && kivocore::cpuFeatures().fma) {
    k.push_back(&kivo::MultiplyBlock_AVX2);
  }
#endif
  return k;
}

// M0 + A^T B against a double-accumulated loop: each entry within 1e-5 of
// the sum of the magnitudes of its terms (the scale of its rounding).
void ExpectProduct(const MatrixFloat& M0, const MatrixFloat& M, const MatrixFloat& A,
                   const MatrixFloat& B) {
  // The inner sum runs over B's rows, so surplus rows of A take no part in the expected value.
  for (int64_t i = 0; i < A.NumCols(); ++i) {
    for (int64_t j = 0; j < B.NumCols(); ++j) {
      // The tolerance grows with the terms, not with their sum: 1000 and -1000 add up to 0, yet
      // their scale of 2000 allows an error of 0.02.
      double s = M0.At(i, j), scale = std::fabs(M0.At(i, j));
      for (int64_t k = 0; k < B.NumRows(); ++k) {
        s += static_cast<double>(A.At(k, i)) * B.At(k, j);
        scale += std::fabs(static_cast<double>(A.At(k, i)) * B.At(k, j));
      }
      ASSERT_NEAR(M.At(i, j), s, 1e-5 * scale + 1e-30) << i << "," << j;
    }
  }
}

TEST(MatrixFloatTest, MultiplyAddsTheTransposedProduct) {
  const int sizes[] = {1, 7, 64, 129};
  for (int m : sizes) {
    for (int k : sizes) {
      for (int n : sizes) {
        // A and B share their row count k because A enters transposed. M0 is random so that a
        // Multiply that overwrote M instead of adding to it would fail.
        const MatrixFloat A = Random(k, m, 11), B = Random(k, n, 12), M0 = Random(m, n, 13);
        MatrixFloat M = M0.Clone();
        M.Multiply(A, B);
        ExpectProduct(M0, M, A, B);
      }
    }
  }
  // Every block boundary and the one-column remainder; A taller than B.
  const MatrixFloat A = Random(601, 130, 21), B = Random(600, 21, 22), M0(130, 21);
  MatrixFloat M = M0.Clone();
  M.Multiply(A, B);
  ExpectProduct(M0, M, A, B);
}

TEST(MatrixFloatTest, EveryBlockKernelMatchesThePlainOne) {
  const MatrixFloat A = Random(515, 128, 31), B = Random(515, 16, 32);
  std::vector<std::vector<float>> tiles;
  for (kivo::MultiplyBlockFn kernel : Kernels()) {
    for (const auto& shape : {std::pair<int, int>{128, 16}, {5, 7}, {1, 1}, {127, 13}}) {
      // An AVX2 register holds eight floats: 515 leaves three over, 8 fills one exactly, and 3
      // does not fill any.
      for (int len : {515, 8, 3}) {
        // Starts at zero so that a write outside the block can be recognised below. The first
        // index is B's column, the second A's.
        float tile[16][128] = {};
        kernel(A.Data(), A.Stride(), shape.first, B.Data(), B.Stride(), shape.second, len, tile);
        float plain[16][128] = {};
        kivo::MultiplyBlock_Plain(A.Data(), A.Stride(), shape.first, B.Data(), B.Stride(),
                                  shape.second, len, plain);
        for (int j = 0; j < 16; ++j) {
          for (int i = 0; i < 128; ++i) {
            if (i >= shape.first || j >= shape.second) {
              ASSERT_EQ(tile[j][i], 0.0f);  // outside the block nothing is touched
            } else {
              // Kernels may add the terms in different orders, so rounding can differ and equality
              // is not asked for.
              ASSERT_NEAR(tile[j][i], plain[j][i], 1e-4f) << i << "," << j << " len " << len;
            }
          }
        }
      }
    }
  }
}

// A direct 2-D correlation with the padding rules written out.
MatrixFloat Correlate(const MatrixFloat& X, const MatrixFloat& K, int mode, int boundary,
                      float fill) {
  const int xr = static_cast<int>(X.NumRows()), xc = static_cast<int>(X.NumCols());
  const int kr = static_cast<int>(K.NumRows()), kc = static_cast<int>(K.NumCols());
  // For 9 rows and a kernel of 4, modes 0, 1 and 2 give 6, 9 and 12 rows.
  const int orows = mode == 0 ? xr - kr + 1 : mode == 1 ? xr : xr + kr - 1;
  const int ocols = mode == 0 ? xc - kc + 1 : mode == 1 ? xc : xc + kc - 1;
  // Rows of padding before the data. An even kernel pads less in front in mode 1: 4 rows give 1
  // before and 2 after.
  const int r0 = mode == 0 ? 0 : mode == 1 ? (kr - 1) / 2 : kr - 1;
  const int c0 = mode == 0 ? 0 : mode == 1 ? (kc - 1) / 2 : kc - 1;
  // The input value at padded position (r, c), relative to X's origin.
  const auto value = [&](int r, int c) -> double {
    if (boundary == 1) {
      // Symmetric mirror, edge repeated (the pads here never exceed the data).
      if (r < 0) r = -r - 1;
      // With 9 rows, row 9 reads row 8 and row 10 reads row 7.
      if (r >= xr) r = 2 * xr - r - 1;
      if (c < 0) c = -c - 1;
      if (c >= xc) c = 2 * xc - c - 1;
      return X.At(r, c);
    }
    // The fill counts only for boundary 0; another value, such as the 7 in the test below, pads
    // with zeros whatever the fill.
    if (r < 0 || r >= xr || c < 0 || c >= xc) return boundary == 0 ? fill : 0.0;
    return X.At(r, c);
  };
  MatrixFloat out(orows, ocols);
  for (int n = 0; n < orows; ++n) {
    for (int c = 0; c < ocols; ++c) {
      double s = 0;
      // The kernel is not flipped, which is what makes this a correlation.
      for (int i = 0; i < kr; ++i)
        for (int j = 0; j < kc; ++j) s += value(n + i - r0, c + j - c0) * K.At(i, j);
      out.At(n, c) = static_cast<float>(s);
    }
  }
  return out;
}

TEST(MatrixFloatTest, Convolve2DIsACorrelation) {
  struct Case {
    int mode, boundary;
    float fill;
  };
  const MatrixFloat X = Random(9, 12, 41);
  for (const auto& kshape : {std::pair<int, int>{3, 3}, {2, 5}, {4, 1}, {1, 1}}) {
    const MatrixFloat K = Random(kshape.first, kshape.second, 42);
    for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 0}, Case{1, 1, 0}, Case{1, 0, 0.5f},
                          Case{2, 0, 0}, Case{2, 0, -2}, Case{2, 7, 3}}) {
      MatrixFloat M;
      M.Convolve2D(X, K, c.mode, c.boundary, c.fill);
      const MatrixFloat expected = Correlate(X, K, c.mode, c.boundary, c.fill);
      ASSERT_EQ(M.NumRows(), expected.NumRows());
      ASSERT_EQ(M.NumCols(), expected.NumCols());
      const std::vector<float> got = RowsOf(M), want = RowsOf(expected);
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], 1e-5) << "mode " << c.mode << " boundary " << c.boundary;
      }
    }
  }
  // The worked examples: a mirrored row and a full product.
  MatrixFloat M;
  // The mirrored row is 1, 1, 2, 3, 3, and its sums of three are 4, 6 and 8.
  M.Convolve2D(FromRows(1, 3, {1, 2, 3}), FromRows(1, 3, {1, 1, 1}), 1, 1, 0);
  EXPECT_EQ(RowsOf(M), (std::vector<float>{4, 6, 8}));
  // Padded to 0, 1, 2, 0 the row gives 10, 1 + 20 and 2. A flipped kernel would give 1, 12, 20.
  M.Convolve2D(FromRows(1, 2, {1, 2}), FromRows(1, 2, {1, 10}), 2, 0, 0);
  EXPECT_EQ(RowsOf(M), (std::vector<float>{10, 21, 2}));
  // The output may be the input.
  MatrixFloat in = FromRows(1, 3, {1, 2, 3});
  // Writing the first result, 4, over the input too early would turn the second sum into 4 + 2 + 3
  // = 9.
  in.Convolve2D(in, FromRows(1, 3, {1, 1, 1}), 1, 1, 0);
  EXPECT_EQ(RowsOf(in), (std::vector<float>{4, 6, 8}));
}

TEST(MatrixFloatTest, ColumnOperations) {
  MatrixFloat m = FromRows(2, 3, {1, -2, 3, -4, 5, -6});
  const MatrixFloat col = FromRows(2, 1, {10, 20});
  m.AddColumnToAll(col);
  EXPECT_EQ(RowsOf(m), (std::vector<float>{11, 8, 13, 16, 25, 14}));
  m.SubtractColumnFromAll(col);
  m.ZeroNegatives();
  EXPECT_EQ(RowsOf(m), (std::vector<float>{1, 0, 3, 0, 5, 0}));
  m.SetColumnsFrom(col);
  EXPECT_EQ(RowsOf(m), (std::vector<float>{10, 10, 10, 20, 20, 20}));
  MatrixFloat p(2, 3);
  p.AddElementwiseProduct(m, m);
  EXPECT_EQ(RowsOf(p), (std::vector<float>{100, 100, 100, 400, 400, 400}));
  // Adds to what p holds: 100 + 10 * 10 and 400 + 20 * 20.
  p.MultipleVec(m, col);
  EXPECT_EQ(RowsOf(p), (std::vector<float>{200, 200, 200, 800, 800, 800}));
  p.SetZero();
  EXPECT_EQ(RowsOf(p), std::vector<float>(6, 0.0f));

  // The second column is 1000 and -1000. exp(1000) overflows even a double, so the finite results
  // below need a computation that avoids it.
  MatrixFloat s = FromRows(2, 2, {0, 1000, 0, -1000});
  s.LogSoftmaxColumns();
  EXPECT_FLOAT_EQ(s.At(0, 0), -std::log(2.0f));
  EXPECT_FLOAT_EQ(s.At(1, 0), -std::log(2.0f));
  EXPECT_FLOAT_EQ(s.At(0, 1), 0.0f);
  EXPECT_FLOAT_EQ(s.At(1, 1), -2000.0f);
}

TEST(ColMajorMatrixTest, ExhaustedMemoryThrows) {
  // More floats than a tensor counts.
  EXPECT_THROW(MatrixFloat(1 << 30, 8), std::bad_alloc);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer stops the program at an impossible allocation";
#else
  kivo::TensorBuffer buffer;
  // A failed allocation must leave the buffer null, not half set.
  EXPECT_THROW(kivo::AllocateMatrixStorage(&buffer, int64_t{1} << 62), std::bad_alloc);
  EXPECT_EQ(buffer, nullptr);
#endif
}

// Death tests run the statement in a child process, so m survives here. The expected text is a
// regular expression, hence the escaped brackets.
TEST(MatrixFloatDeathTest, PreconditionsStopWithTheirText) {
  MatrixFloat m(2, 3);
  EXPECT_DEATH(m.AddColumnToAll(MatrixFloat(2, 2)), "X.NumCols\\(\\) == 1");
  // The product is 3 x 3, but m has only 2 rows.
  EXPECT_DEATH(m.Multiply(MatrixFloat(4, 3), MatrixFloat(4, 3)), "nrows_ >= A.NumCols");
  EXPECT_DEATH(m.Convolve2D(m, m, 3, 0, 0), "false");
}

}  // namespace
