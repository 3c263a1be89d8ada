#include "music_dsp/dsp/fft.h"

#include <exception>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

template <typename T>
FFT<T>::FFT() : FFT(std::make_unique<FFTPocketFFT<T>>()) {}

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
