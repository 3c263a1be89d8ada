// Sizes shared by the echo canceller's modules, and the small numeric helpers
// they all use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtcimported {

// The canceller works on blocks of 64 samples and spectra of 65 bins from
// 128-point real transforms of two blocks.
constexpr size_t kBlockSize = 64;
constexpr size_t kFftLengthBy2 = 64;
constexpr size_t kFftLengthBy2Plus1 = kFftLengthBy2 + 1;
constexpr size_t kFftLengthBy2Minus1 = kFftLengthBy2 - 1;
constexpr size_t kFftLength = 2 * kFftLengthBy2;
// Two sub-frames of 80 samples make one 10 ms frame of a 16 kHz band.
constexpr size_t kSubFrameLength = 80;
constexpr size_t kMaxNumBands = 3;
// Blocks per second of a 16 kHz band; an 8 kHz band has half as many.
constexpr size_t kNumBlocksPerSecond = 250;

// Bands of a full-band rate: 1 at 8 and 16 kHz, 2 at 32 kHz, 3 at 48 kHz;
// always 1 to 3, whatever the rate.
size_t NumBandsForRate(int sample_rate_hz);
// Rate of the lowest band: 8 kHz for an 8 kHz signal, else 16 kHz.
int LowestBandRate(int sample_rate_hz);
// Only 8, 16, 32 and 48 kHz are rates of the canceller.
bool ValidFullBandRate(int sample_rate_hz);

// Selects between the plain loops and their four-lane vector forms; both
// compute the same values.
constexpr int32_t kAec3OptimizationNone = 0;
constexpr int32_t kAec3OptimizationSse2 = 1;

// The eight-lane (AVX2 and FMA) forms, which only the matched filter has;
// they round differently from the others.
constexpr int32_t kAec3OptimizationAvx2 = 2;

// Always the four-lane vector forms.
int32_t DetectOptimization();

// For the matched filter: kAec3OptimizationAvx2 where the processor runs
// AVX2 and FMA, else what DetectOptimization answers.
int32_t DetectMatchedFilterOptimization();

// log2(v) from the bits of a positive normal float, biased by +0.0573 at powers
// of two and exact only in slope: the bits read as an integer, times 2^-23,
// minus 126.942696.
float FastApproxLog2f(float v);

// A base-2 logarithm expressed in dB.
float Log2TodB(float v);

}  // namespace webrtcimported
