// Produces y = ((a x s1) + ((b x s2) x s4)) x s3 element by element, with an
// optional ReLU that, as a lane maximum with +0, also turns NaN and -0 into
// +0. Every product and sum is rounded by itself (no fused multiply-add), so
// the plain form and the vector forms agree bit for bit.
#pragma once

#include "common_util/span.h"

namespace ferrolin {

using AffineKernelFn = void (*)(kivocore::span<const float> a, kivocore::span<const float> b,
                                kivocore::span<float> y, bool relu, float s1, float s2, float s3,
                                float s4);

// Any length.
void AffineKernel_Scalar(kivocore::span<const float> a, kivocore::span<const float> b,
                         kivocore::span<float> y, bool relu, float s1, float s2, float s3,
                         float s4);
// Blocks of 16 in four-lane steps; y.size() must be a multiple of 16 and a
// and b at least as long.
void AffineKernel_SSE2(kivocore::span<const float> a, kivocore::span<const float> b,
                       kivocore::span<float> y, bool relu, float s1, float s2, float s3,
                       float s4);
// Blocks of 16 in eight-lane steps, as AffineKernel_SSE2; needs CpuHasAvxFma.
void AvxAffineKernel(kivocore::span<const float> a, kivocore::span<const float> b,
                     kivocore::span<float> y, bool relu, float s1, float s2, float s3, float s4);

// The block kernel for this processor, chosen on the first call.
AffineKernelFn AffineBlockKernel();

}  // namespace ferrolin
