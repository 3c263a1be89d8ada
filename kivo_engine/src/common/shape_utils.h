// Element types of the engine's tensors and the small integer helpers that
// shape code shares: element counts of dimension lists, rounding up, range
// clamping.
#pragma once

#include <cstdint>
#include <vector>

namespace kivo {

// The element type code of a tensor. The engine computes only with code 0;
// the other codes fix an element size (TensorElementSize) and their data is
// passed through byte for byte. Any int value may be held.
enum DataType : int32_t {
  kDataTypeFloat = 0,  // 32-bit float
  kDataTypeBytes = 4,  // one byte per element, e.g. the text of a wake-up word
};

// Bytes per element of a type code: 4 for 0 to 2, 1 for 3, 4 and 7, 2 for 5
// and 6, 0 for every other value (no storage).
int64_t TensorElementSize(int data_type);

// Each code taken over unchanged, one for one.
std::vector<DataType> ToDataTypes(const std::vector<int>& codes);

// Products of the entries starting from 1, cut to 32 bits (the first in
// unsigned 32-bit arithmetic, the second in 64-bit arithmetic).
int ElementCountOf(const std::vector<int>& dims);
int ElementCountOf(const std::vector<int64_t>& dims);

// (a + b - 1) / b; b must not be 0.
int CeilDiv(int a, int b);
// b * CeilDiv(a, b).
int RoundUpToMultiple(int a, int b);

// min(max(value, lo), hi); a value outside [lo, hi] logs a WARNING.
int ClampToRange(int value, int lo, int hi);

}  // namespace kivo
