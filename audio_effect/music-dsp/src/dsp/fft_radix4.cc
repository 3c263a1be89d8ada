/*
 * Prepares and runs a float transform for power-of-two lengths. init checks the length, picks a
 * kernel table, and builds the twiddles and aligned work arrays; the four transform methods then
 * only bundle pointers to these and call through the table. They need a successful init first, and
 * they share the work arrays, so calls on one object must not overlap.
 */
#include "music_dsp/dsp/fft_radix4.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "audio_effect/music-dsp/src/dsp/fft_radix4_kernels.h"
#include "ferrolin/op/cpu_features.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// e^(-2 pi i k / n), computed in double precision and rounded once.
void unitRoot(long k, long n, float& re, float& im) {
  const double angle = -kTwoPi * static_cast<double>(k) / static_cast<double>(n);
  re = static_cast<float>(std::cos(angle));
  im = static_cast<float>(std::sin(angle));
}

// The stage twiddles of a complex transform of `length` points (see
// radix4::Plan).
std::vector<float> stageTwiddles(int length) {
  std::vector<float> table;
  // Stages are stored back to back, longest first, the order in which the engine steps through
  // them. Length 16 gives 24 floats for n = 16 and 6 for n = 4; lengths 1 and 2 give an empty
  // table.
  for (int n = length; n >= 4; n /= 4) {
    const int m = n / 4;
    const std::size_t at = table.size();
    table.resize(at + 6 * static_cast<std::size_t>(m));
    float* t = table.data() + at;
    for (int p = 0; p < m; ++p) {
      for (int power = 1; power <= 3; ++power) {
        // Each power fills two runs of m floats, real then imaginary: power 2 starts at 2m and 3m.
        unitRoot(static_cast<long>(power) * p, n, t[(2 * power - 2) * m + p],
                 t[(2 * power - 1) * m + p]);
      }
    }
  }
  return table;
}

const radix4::Kernels& kernelsFor(FFTRadix4::Kernel kernel) {
  switch (kernel) {
#if defined(__x86_64__) || defined(__i386__)
    case FFTRadix4::Kernel::AvxFma:
      return radix4::avxFmaKernels();
#endif
#if defined(__SSE2__)
    case FFTRadix4::Kernel::Sse2:
      return radix4::sse2Kernels();
#endif
    // Best would also land here, so init resolves it to a concrete kernel beforehand.
    default:
      return radix4::scalarKernels();
  }
}

// Moves p up to the next 64-byte boundary, by at most 15 floats: an address 16 past a boundary
// advances 48 bytes, or 12 floats.
float* alignedAt(float* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return p + ((64 - address % 64) % 64) / sizeof(float);
}

}  // namespace

bool FFTRadix4::supports(Kernel kernel) {
  switch (kernel) {
    case Kernel::Best:
    case Kernel::Scalar:
      return true;
    case Kernel::Sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case Kernel::AvxFma:
#if defined(__x86_64__) || defined(__i386__)
      // Being compiled in is not enough for this kernel; the processor is asked at run time.
      return ferrolin::CpuHasAvxFma();
#else
      return false;
#endif
  }
  return false;
}

FFTRadix4::FFTRadix4(Kernel kernel) : requested(kernel) {}

void FFTRadix4::init(int n) {
  // A power of two has a single set bit: 8 & 7 is 0, but 12 & 11 is 8. Both checks throw before
  // any member changes, so an earlier setup stays usable.
  if (n < 2 || (n & (n - 1)) != 0) {
    throw std::invalid_argument("FFTRadix4::init needs a power of two of at least 2, not " +
                                std::to_string(n));
  }
  if (!supports(requested)) {
    throw std::invalid_argument("FFTRadix4::init: this processor lacks the requested kernel");
  }
  Kernel kernel = requested;
  if (kernel == Kernel::Best) {
    kernel = supports(Kernel::AvxFma) ? Kernel::AvxFma
             : supports(Kernel::Sse2) ? Kernel::Sse2
                                      : Kernel::Scalar;
  }
  const int half = n / 2;
  fullTwiddles = stageTwiddles(n);
  // The real transforms run a complex transform of half the length, hence a second table.
  halfTwiddles = stageTwiddles(half);
  realTwiddles.assign(2 * static_cast<std::size_t>(half), 0.0f);
  for (int k = 0; k < half; ++k) unitRoot(k, n, realTwiddles[k], realTwiddles[half + k]);
  // Each array rounded up to whole cache lines, plus room to align the first.
  const std::size_t stride = (static_cast<std::size_t>(n) + 15) / 16 * 16;
  // For n = 8 the stride is 16, so this holds 80 floats, 16 of them spare for the alignment shift.
  storage.assign(4 * stride + 16, 0.0f);
  float* base = alignedAt(storage.data());
  for (int i = 0; i < 4; ++i) work[i] = base + i * stride;
  size = n;
  chosen = kernel;
  kernels = &kernelsFor(kernel);
}

int FFTRadix4::forwardReal(const float* input, std::complex<float>* output) {
  const radix4::RealPlan plan = {{size / 2, halfTwiddles.data()}, realTwiddles.data()};
  kernels->forwardReal(plan, {work[0], work[1], work[2], work[3]}, input,
                       reinterpret_cast<float*>(output));
  // The index of the last bin written, so output needs size / 2 + 1 entries.
  return size / 2;
}

// Reads bins 0 to size / 2, ignores the imaginary parts of the first and last, and scales by 1 /
// size.
void FFTRadix4::inverseReal(const std::complex<float>* input, float* output) {
  const radix4::RealPlan plan = {{size / 2, halfTwiddles.data()}, realTwiddles.data()};
  kernels->inverseReal(plan, {work[0], work[1], work[2], work[3]},
                       reinterpret_cast<const float*>(input), output);
}

void FFTRadix4::forwardComplex(const std::complex<float>* input, std::complex<float>* output) {
  const radix4::Plan plan = {size, fullTwiddles.data()};
  kernels->forwardComplex(plan, {work[0], work[1], work[2], work[3]},
                          reinterpret_cast<const float*>(input),
                          reinterpret_cast<float*>(output));
}

void FFTRadix4::inverseComplex(const std::complex<float>* input, std::complex<float>* output) {
  const radix4::Plan plan = {size, fullTwiddles.data()};
  kernels->inverseComplex(plan, {work[0], work[1], work[2], work[3]},
                          reinterpret_cast<const float*>(input),
                          reinterpret_cast<float*>(output));
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
