// Where a whole signal sits in the time scaler's stream when it is scaled
// in one go: the silence that leads it in and the output dropped before the
// first frame kept, so that output frame t shows input frame t / alpha from
// the first frame to the last, and both ends of the signal lie where the
// scaler's frames cover them well.
#pragma once

#include <cstdint>

namespace ostrel {

struct WholeSignalFraming {
  // Stream samples of silence before the signal.
  uint64_t lead = 0;
  // Output samples to drop before the first one kept.
  uint64_t drop = 0;
};

// The framing of a signal of `frames` input samples for a scaler whose
// synthesis hop is `synthesisHop` (TimeScaler::synthesisHop, 1 to 4096).
//
// The scaler lays synthesis frame j at j x Rs of its output for the
// analysis frame at j x Ra of its input, both counted from the frames'
// starts: their centres map by Rs / Ra only when both streams start half a
// frame early, which a lead of half a frame and a drop of as much give.
// At either end of the signal, the output between two frame centres comes
// partly from frames that hold only padding there; how much of the window
// weight still holds signal (TimeScaler::setSignalSpan) depends on where
// the ends fall between frame centres. For a stretch the lead grows by up
// to one analysis hop (and the drop by as much times Rs / Ra) to the place
// where the least covered output sample at either end is covered best; a
// compression keeps half a frame, which covers both ends well already.
WholeSignalFraming frameWholeSignal(uint64_t frames, uint64_t synthesisHop);

// The smallest share of window weight that holds signal at any output
// sample within one frame of either end, for that framing (0 to 1).
double leastEndCoverage(uint64_t frames, uint64_t synthesisHop, const WholeSignalFraming& framing);

}  // namespace ostrel
