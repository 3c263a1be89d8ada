// Runs of float samples times one gain, written, written over silence or
// added: the steady part of a fade or a mix. Every form gives the bits of
// the plain loop (one multiply, then the add, never fused).
#pragma once

#include "common_util/span.h"

namespace kivocore {

enum class ScaleMode {
  kWrite,          // to[i] = from[i] * gain
  kOverSilence,    // to[i] = 0 + from[i] * gain (a -0 becomes +0)
  kAdd,            // to[i] += from[i] * gain
};

// For i < from.size() (to holds at least as many), in the fastest form the
// CPU offers, chosen once. from and to may be the same memory.
void scaleSamples(ScaleMode mode, span<const float> from, span<float> to, float gain);
void scaleSamples_Plain(ScaleMode mode, span<const float> from, span<float> to, float gain);
#if defined(__x86_64__) || defined(__i386__)
// Needs cpuFeatures().avx2.
void scaleSamples_AVX(ScaleMode mode, span<const float> from, span<float> to, float gain);
#endif

}  // namespace kivocore
