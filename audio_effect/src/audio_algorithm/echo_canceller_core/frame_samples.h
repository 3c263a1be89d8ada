// Checks on the frames that hosts hand to the echo canceller.
#pragma once

#include <cstddef>
#include <vector>

#include "common_util/span.h"

namespace webrtcimported {

// num_bands bands of exactly frame_length samples each.
bool IsFrameOfShape(const std::vector<std::vector<float>>& frame, size_t num_bands,
                    size_t frame_length);

// Replaces a non-finite sample by 0 and limits the others to the 16-bit range
// (-32768 ... 32767), so that no sample can poison the filters' state.
void LimitToSampleRange(kivocore::span<float> samples);

}  // namespace webrtcimported
