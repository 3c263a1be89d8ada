#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "audio_effect/src/dsplib/webrtc_legacy/webrtc_legacy.h"

namespace webrtcimported {
namespace {

constexpr double kPi = 3.14159265358979323846;

// w[n] = 0.5 - 0.5 cos(2 pi n / 63): symmetric, zero at both ends.
const std::array<float, kFftLengthBy2>& HanningWindow64() {
  static const std::array<float, kFftLengthBy2> window = [] {
    std::array<float, kFftLengthBy2> w;
    for (size_t n = 0; n < w.size(); ++n) {
      w[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * n / (kFftLengthBy2 - 1)));
    }
    return w;
  }();
  return window;
}

// w[n] = sin(pi n / 128): zero at n = 0, one at n = 64.
const std::array<float, kFftLength>& SqrtHanningWindow128() {
  static const std::array<float, kFftLength> window = [] {
    std::array<float, kFftLength> w;
    for (size_t n = 0; n < w.size(); ++n) {
      w[n] = static_cast<float>(std::sin(kPi * n / kFftLength));
    }
    return w;
  }();
  return window;
}

// Copies a block of 64 samples; a shorter view leaves zeros behind it, so a
// caller's mistake can never make this read past the view.
void CopyBlock(kivocore::span<const float> block, float* out) {
  assert(block.size() == kFftLengthBy2);
  const size_t n = std::min(block.size(), kFftLengthBy2);
  std::copy(block.data(), block.data() + n, out);
  std::fill(out + n, out + kFftLengthBy2, 0.f);
}

bool Aligned(const float* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

}  // namespace

Aec3Fft::Aec3Fft() {
  // Select the routines and build the windows now rather than on the first
  // block that is processed; the selection once per process.
  static const bool selected = (aec_rdft_init(), true);
  (void)selected;
  HanningWindow64();
  SqrtHanningWindow128();
}

void Aec3Fft::Fft(std::array<float, kFftLength>* x, FftData* X) {
  if (Aligned(x->data())) {
    aec_rdft_forward_128(x->data());
    X->CopyFromPackedArray(*x);
    return;
  }
  alignas(16) std::array<float, kFftLength> a = *x;
  aec_rdft_forward_128(a.data());
  *x = a;
  X->CopyFromPackedArray(a);
}

void Aec3Fft::Ifft(const FftData& X, std::array<float, kFftLength>* x) {
  if (Aligned(x->data())) {
    X.CopyToPackedArray(x);
    aec_rdft_inverse_128(x->data());
    return;
  }
  alignas(16) std::array<float, kFftLength> a;
  X.CopyToPackedArray(&a);
  aec_rdft_inverse_128(a.data());
  *x = a;
}

void Aec3Fft::ZeroPaddedFft(kivocore::span<const float> x, Window window, FftData* X) {
  assert(window != Window::kSqrtHanning);
  alignas(16) std::array<float, kFftLength> fft;
  std::fill(fft.begin(), fft.begin() + kFftLengthBy2, 0.f);
  CopyBlock(x, fft.data() + kFftLengthBy2);
  if (window == Window::kHanning) {
    const auto& w = HanningWindow64();
    for (size_t n = 0; n < kFftLengthBy2; ++n) fft[kFftLengthBy2 + n] *= w[n];
  }
  Fft(&fft, X);
}

void Aec3Fft::PaddedFft(kivocore::span<const float> x, kivocore::span<const float> x_old,
                        Window window, FftData* X) {
  assert(window != Window::kHanning);
  alignas(16) std::array<float, kFftLength> fft;
  CopyBlock(x_old, fft.data());
  CopyBlock(x, fft.data() + kFftLengthBy2);
  if (window == Window::kSqrtHanning) {
    const auto& w = SqrtHanningWindow128();
    for (size_t n = 0; n < kFftLength; ++n) fft[n] *= w[n];
  }
  Fft(&fft, X);
}

}  // namespace webrtcimported
