// The builds of the radix-4 transform behind DSP::FFTRadix4, one table of
// entry points per instruction set. The bodies are one template
// (fft_radix4_engine.h) compiled in fft_radix4_kernels.cc (scalar and SSE2)
// and in fft_radix4_avx.cc (AVX with FMA, built with -mavx -mfma and only
// called when ferrolin::CpuHasAvxFma() holds).
#pragma once

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace radix4 {

// A complex transform of `length` points (a power of two): for every radix-4
// stage of length L = length, length / 4, ... down to 4, the twiddles
// w^p, w^2p, w^3p (w = e^(-2 pi i / L), 0 <= p < L / 4) as six arrays of L / 4
// floats (real and imaginary parts of each power in turn).
struct Plan {
  int length;
  const float* twiddles;
};

// A real transform of 2 * half.length points: the complex plan of half its
// length and e^(-2 pi i k / n) for 0 <= k < half.length, real parts then
// imaginary parts.
struct RealPlan {
  Plan half;
  const float* twiddles;
};

// Two ping-pong pairs of real and imaginary arrays of at least the
// transform's length.
struct Work {
  float* re;
  float* im;
  float* otherRe;
  float* otherIm;
};

// Complex data are interleaved (real, imaginary) floats, as std::complex.
struct Kernels {
  void (*forwardReal)(const RealPlan& plan, const Work& work, const float* input, float* bins);
  void (*inverseReal)(const RealPlan& plan, const Work& work, const float* bins, float* output);
  void (*forwardComplex)(const Plan& plan, const Work& work, const float* input, float* output);
  void (*inverseComplex)(const Plan& plan, const Work& work, const float* input, float* output);
};

const Kernels& scalarKernels();
#if defined(__SSE2__)
const Kernels& sse2Kernels();
#endif
#if defined(__x86_64__) || defined(__i386__)
const Kernels& avxFmaKernels();
#endif

}  // namespace radix4
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
