// The discrete Fourier transforms every music-DSP FFT implementation offers:
// real and complex, forward (negative exponent, unscaled) and inverse
// (positive exponent, scaled by 1/n), on caller-owned buffers of the size
// given to init.
#pragma once

#include <complex>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

template <typename T, int Variant = 0>
class FFTInterface {
 public:
  virtual ~FFTInterface() = default;
  // Prepares transforms of length n; may allocate. Throws
  // std::invalid_argument for n < 1.
  virtual void init(int n) = 0;
  // n samples in, n / 2 + 1 bins out; answers n / 2, the last bin written.
  virtual int forwardReal(const T* input, std::complex<T>* output) = 0;
  virtual void forwardComplex(const std::complex<T>* input, std::complex<T>* output) = 0;
  // n / 2 + 1 bins in, n samples out; the imaginary parts of bin 0 and, for
  // even n, of bin n / 2 are ignored.
  virtual void inverseReal(const std::complex<T>* input, T* output) = 0;
  virtual void inverseComplex(const std::complex<T>* input, std::complex<T>* output) = 0;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
