// Bilinear resize of an image of 3 interleaved 8-bit channels, in 11-bit
// fixed-point weights (the video model scales its crops with it).
#pragma once

#include <cstdint>
#include <vector>

#include "common_util/span.h"

namespace kivo {

// dst_rows x dst_cols x 3 bytes, row after row. Empty when either size is 0
// or less, or when src does not hold src_rows x src_cols x 3 bytes of at
// least one pixel. A one-row or one-column source is stretched; a resize to
// the source's own size copies it.
std::vector<uint8_t> ResizeLinear(kivocore::span<const uint8_t> src, int src_rows, int src_cols,
                                  int dst_rows, int dst_cols);

}  // namespace kivo
