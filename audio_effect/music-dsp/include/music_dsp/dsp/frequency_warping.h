// Produces the frequency conversions of trapezoidal filters: Hz and radians,
// the bilinear prewarp and its inverse, and the fast tangent and arctangent
// that filters whose cutoff moves every sample use instead of the library's.
#pragma once

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

// The remainder of a by b with the sign of a, as fmodf.
float floatModulo(float a, float b);

// 2 pi f.
float hzToRadians(float hz);
float radiansToHz(float radians);

// A filter's corner frequency held below the Nyquist frequency (at 0.49 of
// the rate): at or above it the prewarped corner turns negative or infinite
// and the filter's states blow up. Frequencies below pass unchanged.
float belowNyquist(float hz, double sampleRate);

// With T = 1 / fs: (2 / T) tan(w T / 2); the fast tangent when fast is set.
float prewarp(float radians, double sampleRate, bool fast);
// (2 / T) atan(w T / 2); the fast arctangent when fast is set.
float unwarp(float radians, double sampleRate, bool fast);

// A rational approximation of tan per octant, meant for x >= 0 (a negative x
// at or below -pi/4 gives 0).
float fastTangent(float x);
// Within about 1e-7 of atan over the whole line.
float fastArctangent(float x);

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
