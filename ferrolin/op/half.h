// Exact conversion of IEEE 754 half-precision values to single precision,
// subnormals, infinities and NaN payloads included.
#pragma once

#include <cstdint>

#include "common_util/span.h"

namespace ferrolin {

float HalfToFloat(std::uint16_t half);

// Converts min(src.size(), dst.size()) values in order.
void HalfToFloatArray(kivocore::span<const std::uint16_t> src, kivocore::span<float> dst);

}  // namespace ferrolin
