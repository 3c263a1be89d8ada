/*
 * Convolves two blocks by transforming both, multiplying the spectra bin by bin and transforming
 * back, so the result is circular: it wraps at the length given to init, which must run first.
 * Both convolve methods share the member buffers, so calls on one object must not overlap.
 */
#include "music_dsp/dsp/fft_convolver.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

template <typename T>
std::complex<T> multiply(const std::complex<T>& x, const std::complex<T>& y) {
  return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

}  // namespace

template <typename T>
void FFTConvolver<T>::init(std::int32_t n) {
  // Comes first so that a throw leaves the old size and buffers in place.
  fft.init(n);
  size = n;
  for (auto* v : {&spectrumA, &spectrumB, &product}) v->assign(static_cast<std::size_t>(n), {});
}

template <typename T>
void FFTConvolver<T>::convolveReal(const T* a, const T* b, T* output) {
  fft.forwardReal(a, spectrumA.data());
  fft.forwardReal(b, spectrumB.data());
  // Real input has a conjugate-symmetric spectrum, so bins 0 to size / 2 suffice.
  for (std::int32_t i = 0; i <= size / 2; ++i) product[i] = multiply(spectrumA[i], spectrumB[i]);
  fft.inverseReal(product.data(), output);
}

template <typename T>
void FFTConvolver<T>::convolveComplex(const std::complex<T>* a, const std::complex<T>* b,
                                      std::complex<T>* output) {
  fft.forwardComplex(a, spectrumA.data());
  fft.forwardComplex(b, spectrumB.data());
  for (std::int32_t i = 0; i < size; ++i) product[i] = multiply(spectrumA[i], spectrumB[i]);
  fft.inverseComplex(product.data(), output);
}

template class FFTConvolver<float>;
template class FFTConvolver<double>;

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
