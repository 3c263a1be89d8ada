#include "music_dsp/dsp/fft.h"

#include <exception>

#include "music_dsp/dsp/fft_radix4.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

namespace {

// Float data take the single-precision radix-4 transform, which refuses
// lengths other than powers of two; double data keep double precision.
template <typename T>
std::unique_ptr<FFTInterface<T, 0>> defaultPrimary() {
  return std::make_unique<FFTPocketFFT<T>>();
}

template <>
std::unique_ptr<FFTInterface<float, 0>> defaultPrimary<float>() {
  return std::make_unique<FFTRadix4>();
}

}  // namespace

template <typename T>
FFT<T>::FFT() : FFT(defaultPrimary<T>()) {}

template <typename T>
FFT<T>::FFT(std::unique_ptr<FFTInterface<T, 0>> primary_)
    : active(primary_.get()),
      primary(std::move(primary_)),
      fallback(std::make_unique<FFTPocketFFT<T>>()) {
  if (active == nullptr) active = fallback.get();
}

template <typename T>
void FFT<T>::init(int n) {
  if (primary != nullptr) {
    try {
      primary->init(n);
      active = primary.get();
      return;
    } catch (const std::exception&) {
    }
  }
  fallback->init(n);
  active = fallback.get();
}

template class FFT<float>;
template class FFT<double>;

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
