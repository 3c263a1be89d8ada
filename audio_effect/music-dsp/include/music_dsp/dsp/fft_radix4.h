// Single-precision discrete Fourier transforms of power-of-two lengths, the
// layer's default for float data: a radix-4 Stockham transform on split real
// and imaginary arrays (a real transform of n points runs as a complex one of
// n / 2 points and one pass that separates the two halves), vectorised for
// SSE2 and, chosen at run time, for AVX with FMA. Twiddles and work arrays
// are made in init, so transforms allocate nothing.
//
// Other lengths, and n = 1, are refused with std::invalid_argument, which
// makes DSP::FFT take its double-precision fallback.
#pragma once

#include <complex>
#include <vector>

#include "music_dsp/dsp/fft_interface.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

namespace radix4 {
struct Kernels;
}

class FFTRadix4 : public FFTInterface<float, 0> {
 public:
  // The instruction sets the transform can be built for. Best is the widest
  // this processor runs (AVX with FMA unless turned off, see
  // ferrolin/op/cpu_features.h), decided in init.
  enum class Kernel { Best, Scalar, Sse2, AvxFma };
  static bool supports(Kernel kernel);

  explicit FFTRadix4(Kernel kernel = Kernel::Best);
  FFTRadix4(const FFTRadix4&) = delete;
  FFTRadix4& operator=(const FFTRadix4&) = delete;

  void init(int n) override;
  int forwardReal(const float* input, std::complex<float>* output) override;
  void forwardComplex(const std::complex<float>* input, std::complex<float>* output) override;
  void inverseReal(const std::complex<float>* input, float* output) override;
  void inverseComplex(const std::complex<float>* input, std::complex<float>* output) override;

  int getSize() const { return size; }
  // The kernel init chose; Best before init.
  Kernel getKernel() const { return chosen; }

 private:
  Kernel requested;
  Kernel chosen = Kernel::Best;
  const radix4::Kernels* kernels = nullptr;
  int size = 0;
  // Twiddles of the complex transform of n points and of n / 2 points, then
  // the factors that separate the halves of the real transform.
  std::vector<float> fullTwiddles;
  std::vector<float> halfTwiddles;
  std::vector<float> realTwiddles;
  // Four arrays of n floats (two ping-pong pairs of real and imaginary
  // parts), each starting on a 64-byte boundary.
  std::vector<float> storage;
  float* work[4] = {nullptr, nullptr, nullptr, nullptr};
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
