// Copies runs of float samples at a steady speed whatever the addresses.
// The C library's copy hands long runs to the CPU's string-move instruction,
// which some x86 CPUs run many times slower when the destination lies a few
// bytes past the source modulo 4096; a store of samples whose positions move
// with every block meets such offsets in turn, so its runs go through these.
#pragma once

#include "common_util/span.h"

namespace kivocore {

// to[i] = from[i] for i < from.size() (to holds at least as many), in the
// fastest form the CPU offers, chosen once. The runs may overlap when to
// starts at or before from, as when samples move to the front of a buffer.
void copySamples(span<const float> from, span<float> to);
using CopySamplesForm = void (*)(span<const float> from, span<float> to);
// The form copySamples uses, for a caller that keeps it.
CopySamplesForm chosenCopySamples();
// The C library's move, the form where no vector form is built.
void copySamples_Plain(span<const float> from, span<float> to);
#if defined(__x86_64__) || defined(__i386__)
// The same result in vector moves, never the string move. SSE2 is part of
// every x86-64 CPU; the AVX form needs cpuFeatures().avx2.
void copySamples_SSE2(span<const float> from, span<float> to);
void copySamples_AVX(span<const float> from, span<float> to);
#endif

// One pass that hands samples back and takes others in: block[i] becomes
// from[i] while to[i] takes block's old value, for i < block.size() (from and
// to hold at least as many). block overlaps neither of the others; to may
// start below from and overlap it, as when a ring hands back the sample after
// the place it fills (every from[i] is read before to[i] would overwrite it).
void exchangeSamples(span<float> block, span<const float> from, span<float> to);
using ExchangeSamplesForm = void (*)(span<float> block, span<const float> from, span<float> to);
ExchangeSamplesForm chosenExchangeSamples();
void exchangeSamples_Plain(span<float> block, span<const float> from, span<float> to);
#if defined(__x86_64__) || defined(__i386__)
void exchangeSamples_SSE2(span<float> block, span<const float> from, span<float> to);
void exchangeSamples_AVX(span<float> block, span<const float> from, span<float> to);
#endif

}  // namespace kivocore
