#include "music_dsp/dsp/fft_pocket_fft.h"

#include <stdexcept>
#include <string>

#include <unsupported/Eigen/FFT>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

template <typename T>
struct FFTPocketFFT<T>::Plan {
  Eigen::FFT<double> fft;
};

namespace {

// The module mishandles a length of 1 (a radix-1 stage with no scratch
// space); that transform is the identity anyway.
void forward(Eigen::FFT<double>& fft, std::complex<double>* out, const std::complex<double>* in,
             int n) {
  if (n == 1) {
    out[0] = in[0];
  } else {
    fft.fwd(out, in, n);
  }
}

void inverse(Eigen::FFT<double>& fft, std::complex<double>* out, const std::complex<double>* in,
             int n) {
  if (n == 1) {
    out[0] = in[0];
  } else {
    fft.inv(out, in, n);
  }
}

}  // namespace

template <typename T>
FFTPocketFFT<T>::FFTPocketFFT() = default;

template <typename T>
FFTPocketFFT<T>::~FFTPocketFFT() = default;

template <typename T>
void FFTPocketFFT<T>::init(int n) {
  if (n < 1) {
    throw std::invalid_argument("FFTPocketFFT::init needs a length of at least 1, not " +
                                std::to_string(n));
  }
  size = n;
  plan = std::make_unique<Plan>();
  plan->fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  work.assign(static_cast<std::size_t>(n), {0.0, 0.0});
  spectrum.assign(static_cast<std::size_t>(n), {0.0, 0.0});
  realWork.assign(static_cast<std::size_t>(n), 0.0);
  // The module builds its twiddles and scratch space on the first transform
  // of a length: do that here, not on the audio thread.
  forward(plan->fft, spectrum.data(), work.data(), n);
  inverse(plan->fft, work.data(), spectrum.data(), n);
  if (usesRealPath()) {
    plan->fft.fwd(spectrum.data(), realWork.data(), n);
    plan->fft.inv(realWork.data(), spectrum.data(), n);
  }
}

template <typename T>
int FFTPocketFFT<T>::forwardReal(const T* input, std::complex<T>* output) {
  const int n = size;
  if (usesRealPath()) {
    // The half-length real transform writes bins 0 to n / 2.
    for (int k = 0; k < n; ++k) realWork[k] = static_cast<double>(input[k]);
    plan->fft.fwd(spectrum.data(), realWork.data(), n);
  } else {
    for (int k = 0; k < n; ++k) work[k] = {static_cast<double>(input[k]), 0.0};
    forward(plan->fft, spectrum.data(), work.data(), n);
  }
  for (int k = 0; k <= n / 2; ++k) {
    output[k] = {static_cast<T>(spectrum[k].real()), static_cast<T>(spectrum[k].imag())};
  }
  // Bin 0, and bin n / 2 of an even length, are real by symmetry.
  output[0].imag(T(0));
  if (n % 2 == 0) output[n / 2].imag(T(0));
  return n / 2;
}

template <typename T>
void FFTPocketFFT<T>::forwardComplex(const std::complex<T>* input, std::complex<T>* output) {
  const int n = size;
  for (int k = 0; k < n; ++k) work[k] = {static_cast<double>(input[k].real()), input[k].imag()};
  forward(plan->fft, spectrum.data(), work.data(), n);
  for (int k = 0; k < n; ++k) {
    output[k] = {static_cast<T>(spectrum[k].real()), static_cast<T>(spectrum[k].imag())};
  }
}

template <typename T>
void FFTPocketFFT<T>::inverseReal(const std::complex<T>* input, T* output) {
  const int n = size;
  const int half = n / 2;
  for (int k = 0; k <= half; ++k) spectrum[k] = {input[k].real(), input[k].imag()};
  spectrum[0].imag(0.0);
  if (n % 2 == 0) spectrum[half].imag(0.0);
  if (usesRealPath()) {
    plan->fft.inv(realWork.data(), spectrum.data(), n);
    for (int k = 0; k < n; ++k) output[k] = static_cast<T>(realWork[k]);
    return;
  }
  // The upper half mirrors the lower one, so the signal comes back real.
  for (int k = half + 1; k < n; ++k) spectrum[k] = std::conj(spectrum[n - k]);
  inverse(plan->fft, work.data(), spectrum.data(), n);
  for (int k = 0; k < n; ++k) output[k] = static_cast<T>(work[k].real());
}

template <typename T>
void FFTPocketFFT<T>::inverseComplex(const std::complex<T>* input, std::complex<T>* output) {
  const int n = size;
  for (int k = 0; k < n; ++k) spectrum[k] = {static_cast<double>(input[k].real()), input[k].imag()};
  inverse(plan->fft, work.data(), spectrum.data(), n);
  for (int k = 0; k < n; ++k) {
    output[k] = {static_cast<T>(work[k].real()), static_cast<T>(work[k].imag())};
  }
}

template class FFTPocketFFT<float>;
template class FFTPocketFFT<double>;

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
