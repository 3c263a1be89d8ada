// Produces the layer's discrete Fourier transforms through a primary
// implementation, switching to a built-in fallback when the primary refuses
// the length.
#pragma once

#include <complex>
#include <memory>

#include "music_dsp/dsp/fft_interface.h"
#include "music_dsp/dsp/fft_pocket_fft.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

template <typename T>
class FFT : public FFTInterface<T, 0> {
 public:
  // The built-in implementations: for float the radix-4 transform of
  // power-of-two lengths (fft_radix4.h), for double the double-precision
  // one, which is also the fallback of every length.
  FFT();
  explicit FFT(std::unique_ptr<FFTInterface<T, 0>> primary);
  FFT(const FFT&) = delete;
  FFT& operator=(const FFT&) = delete;

  // A std::exception from the primary makes the fallback active; the
  // fallback's own refusal passes through.
  void init(int n) override;
  int forwardReal(const T* input, std::complex<T>* output) override {
    return active->forwardReal(input, output);
  }
  void forwardComplex(const std::complex<T>* input, std::complex<T>* output) override {
    active->forwardComplex(input, output);
  }
  void inverseReal(const std::complex<T>* input, T* output) override {
    active->inverseReal(input, output);
  }
  void inverseComplex(const std::complex<T>* input, std::complex<T>* output) override {
    active->inverseComplex(input, output);
  }

  bool usesFallback() const { return active == fallback.get(); }

 private:
  FFTInterface<T, 0>* active;
  std::unique_ptr<FFTInterface<T, 0>> primary;
  std::unique_ptr<FFTPocketFFT<T>> fallback;
};

extern template class FFT<float>;
extern template class FFT<double>;

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
