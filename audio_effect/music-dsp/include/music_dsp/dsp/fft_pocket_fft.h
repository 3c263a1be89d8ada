// Produces discrete Fourier transforms of any length in double precision
// (float data are widened on the way in and narrowed on the way out), with
// the layer's bin layout and scaling. The transform itself is Eigen's FFT
// module; plans and work buffers are made in init, so transforms allocate
// nothing.
#pragma once

#include <complex>
#include <memory>
#include <vector>

#include "music_dsp/dsp/fft_interface.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

template <typename T>
class FFTPocketFFT : public FFTInterface<T, 0> {
 public:
  FFTPocketFFT();
  ~FFTPocketFFT() override;
  FFTPocketFFT(const FFTPocketFFT&) = delete;
  FFTPocketFFT& operator=(const FFTPocketFFT&) = delete;

  void init(int n) override;
  int forwardReal(const T* input, std::complex<T>* output) override;
  void forwardComplex(const std::complex<T>* input, std::complex<T>* output) override;
  void inverseReal(const std::complex<T>* input, T* output) override;
  void inverseComplex(const std::complex<T>* input, std::complex<T>* output) override;

  int getSize() const { return size; }

 private:
  struct Plan;
  // Lengths that are multiples of 4 take the module's half-length real
  // transform; the others a full complex one.
  bool usesRealPath() const { return size % 4 == 0; }

  int size = 0;
  std::unique_ptr<Plan> plan;
  // Time and frequency sides of one transform.
  std::vector<std::complex<double>> work;
  std::vector<std::complex<double>> spectrum;
  std::vector<double> realWork;
};

extern template class FFTPocketFFT<float>;
extern template class FFTPocketFFT<double>;

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
