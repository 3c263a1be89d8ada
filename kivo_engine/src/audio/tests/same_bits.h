// Bit-for-bit comparison of two feature matrices, for the tests that check
// a streamed or blocked path against the whole-matrix one. Tests only.
#pragma once

#include <cstring>

#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {

// Same shape and the same bits in every element (so NaNs compare equal to
// themselves and -0 differs from +0).
inline bool SameBits(const MatrixFloat& a, const MatrixFloat& b) {
  if (a.NumRows() != b.NumRows() || a.NumCols() != b.NumCols()) return false;
  for (int64_t c = 0; c < a.NumCols(); ++c) {
    if (std::memcmp(a.ColumnPtr(c), b.ColumnPtr(c), sizeof(float) * a.NumRows()) != 0) return false;
  }
  return true;
}

}  // namespace kivo
