// Converts samples between float range [-1, 1] and the 16-bit range the echo
// canceller's processing chain works in: positive samples scale by 32767,
// the others by 32768, so that 1 <-> 32767 and -1 <-> -32768.
#pragma once

#include "common_util/span.h"

namespace kivo {

enum class Int16Scaling { kTo, kBack };

// destination[i] for every i of source; destination must be at least as
// long. Source and destination may be the same buffer.
void ScaleInt16Range(kivocore::span<const float> source, kivocore::span<float> destination,
                     Int16Scaling direction);

}  // namespace kivo
