// The library's rule for non-finite audio, applied where a block enters an
// effect: every sample that is not finite, or above
// kivocore::kMaxSampleMagnitude (96 dB over full scale) in magnitude, becomes
// 0 (common_util/finite_samples.h), so that no sample can make the effect's
// state non-finite and the blocks after a bad one come out as if it had been
// silence.
#pragma once

#include <vector>

#include "audio_effect/src/include/framework/bus.h"

namespace ostrel {

// In place, over the samples of every bus that has a view; buses without
// one are left alone. Allocates nothing.
void makeBusesFinite(std::vector<Bus>& buses);

}  // namespace ostrel
