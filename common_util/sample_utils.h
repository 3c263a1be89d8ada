// Pointer-and-count forms of the sample helpers in sample_format.h, as the
// effect layer's DSP code calls them, and the power-of-two tests.
#pragma once

#include <cstdint>

bool isPowerOfTwo(int32_t v);
// The smallest power of two >= v; 0 for 0.
uint32_t nextPowerOfTwo(uint32_t v);

// destination[c + channels * i] = word i of channel c; returns frames. Works on
// any 32-bit sample type (floats are copied bit for bit).
int interleaveInt32(const void* const* planar, void* interleaved, int frames, int channels);
// Word i of channel c = source[c + channels * i]; returns frames.
int deinterleaveInt32(const void* interleaved, void* const* planar, int frames, int channels);

// Unit floats to the 16-bit scale (x * 32767 above zero, x * 32768 otherwise),
// without rounding or clamping; output may alias input.
void convertFloatToInt16Scale(const float* input, int count, float* output);
// The inverse of convertFloatToInt16Scale; output may alias input.
void convertInt16ScaleToFloat(const float* input, int count, float* output);
