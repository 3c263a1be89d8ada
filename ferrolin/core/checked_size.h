// Products of sizes that come from a description or a weight file. Such
// numbers are outside input: multiplied as they are, four extents of 65536
// already leave 64 bits. Every such product goes through here, and the
// caller refuses the layer when it answers -1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace ferrolin {

// The product of the factors; -1 when one is negative or the product does
// not fit in int64.
inline std::int64_t CheckedProduct(std::initializer_list<std::int64_t> factors) {
  std::int64_t product = 1;
  for (std::int64_t f : factors) {
    if (f < 0 || __builtin_mul_overflow(product, f, &product)) return -1;
  }
  return product;
}

// A sum and difference of fraction lengths (any int32 a description gives),
// computed in 64 bits and held to +-1024: past that every scale 2^d and
// every saturating shift of the runtime already gives its limit, so nothing
// changes but the overflow.
inline std::int32_t FlDifference(std::int64_t d) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, -1024, 1024));
}

}  // namespace ferrolin
