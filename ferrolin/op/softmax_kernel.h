// Produces e^x on eight lanes by the single-precision Cephes polynomial, and
// softmax probabilities over consecutive triples of values built on it. The
// plain forms compute the same steps with the same fused multiply-adds, so
// they agree with the vector forms bit for bit.
#pragma once

#include "common_util/span.h"

namespace ferrolin {

// e^x of the first eight values of x into the first eight of y (both at
// least 8 long), x clamped to +-88.3762626647949 (NaN takes the upper
// bound); inputs whose rounded exponent reaches -127 give 0.
void ExpKernel_Scalar(kivocore::span<const float> x, kivocore::span<float> y);
// The same on eight AVX lanes; needs CpuHasAvxFma.
void AvxExpKernel(kivocore::span<const float> x, kivocore::span<float> y);

// For each of the in.size() / 3 triples: its maximum is subtracted, e^x is
// taken (the eight-lane exponential over whole blocks of 16, expf on the
// rest) and the three are divided by their sum, first + second + third. A
// last value or two outside a triple gets e^x and no division. out must be
// at least as long as in; they may be the same buffer.
void Softmax3Kernel_Scalar(kivocore::span<const float> in, kivocore::span<float> out);
// The same with the exponential on AVX lanes; needs CpuHasAvxFma.
void AvxSoftmax3Kernel(kivocore::span<const float> in, kivocore::span<float> out);

}  // namespace ferrolin
