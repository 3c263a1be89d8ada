// Makes samples safe for processing that keeps state: a sample that is not
// finite (NaN, +Inf, -Inf), or whose magnitude is above kMaxSampleMagnitude,
// becomes 0. The bound is 96 dB above full scale, far beyond any real signal
// (floats on the 16-bit scale included), and low enough that squares, sums
// and spectra of a block stay finite in float arithmetic; so one bad sample
// can never poison filter, meter or gain state, and what follows it comes
// out as if it had been silence.
#pragma once

#include <cmath>

#include "common_util/span.h"

namespace kivocore {

constexpr float kMaxSampleMagnitude = 65536.0f;

inline float finiteSample(float x) {
  return std::fabs(x) <= kMaxSampleMagnitude ? x : 0.0f;  // a NaN fails the test
}

// In place; answers whether any sample was changed.
bool makeSamplesFinite(span<float> samples);
// Element i of to becomes finiteSample(from[i]), for the first
// min(from.size(), to.size()) elements.
// from and to may be the same memory. The fastest form the CPU offers,
// chosen once; every form gives the same bits.
void copyFiniteSamples(span<const float> from, span<float> to);
void copyFiniteSamples_Plain(span<const float> from, span<float> to);
#if defined(__x86_64__) || defined(__i386__)
// Needs cpuFeatures().avx2.
void copyFiniteSamples_AVX(span<const float> from, span<float> to);
#endif

}  // namespace kivocore
