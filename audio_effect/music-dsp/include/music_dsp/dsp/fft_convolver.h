// Produces the circular convolution of two equally long signals, real or
// complex, through the layer's FFT: both transformed, multiplied bin by bin,
// transformed back.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "music_dsp/dsp/fft.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

template <typename T>
class FFTConvolver {
 public:
  FFTConvolver() = default;
  FFTConvolver(const FFTConvolver&) = delete;
  FFTConvolver& operator=(const FFTConvolver&) = delete;

  // Allocates; throws std::invalid_argument for n < 1.
  void init(std::int32_t n);
  // Each buffer holds n samples. Allocates nothing.
  void convolveReal(const T* a, const T* b, T* output);
  void convolveComplex(const std::complex<T>* a, const std::complex<T>* b, std::complex<T>* output);

  std::int32_t getSize() const { return size; }

 private:
  std::int32_t size = 0;
  FFT<T> fft;
  std::vector<std::complex<T>> spectrumA;
  std::vector<std::complex<T>> spectrumB;
  std::vector<std::complex<T>> product;
};

extern template class FFTConvolver<float>;
extern template class FFTConvolver<double>;

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
