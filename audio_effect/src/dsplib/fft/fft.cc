/*
 * Runs kissfft transforms of one fixed length behind FFT. The constructor builds the plans once in
 * an Impl; the transforms then run them on the caller's arrays. The double-precision forms narrow
 * their input into scratch vectors of the Impl, transform in single precision and widen the
 * result. Copies of an FFT share one Impl and thus its scratch, so double forms on copies must not
 * run at the same time.
 */
#include "audio_effect/src/dsplib/fft/fft.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <cstdlib>
#include <vector>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/sample_utils.h"

// AsKiss casts arrays of one type to the other, so a different size would make kissfft step
// through them with the wrong stride.
static_assert(sizeof(ostrel::FFT::Complex) == sizeof(kiss_fft_cpx),
              "Complex must share kissfft's layout");

namespace ostrel {

namespace {
constexpr int kDefaultSize = 32768;
}

struct FFT::Impl {
  explicit Impl(int size) {
    if (size <= 0) {
      log_printf(OSTREL_LOG_ERROR, "[FFT]: input fft size is invalid(%d), use %d as default\n", size,
                 kDefaultSize);
      size = kDefaultSize;
    }
    // Set after the correction above, so plans, buffers and size() agree on the length.
    n = size;
    bins = n / 2 + 1;
    // kissfft refuses an odd length for real transforms and returns null: with n = 7 both real
    // plans stay null while the complex one is still built.
    forward_real = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    inverse_real = kiss_fftr_alloc(n, 1, nullptr, nullptr);
    forward_complex = kiss_fft_alloc(n, 0, nullptr, nullptr);
    time.resize(n);
    // Sized n for the complex form, which fills every entry; the real forms use the first n / 2 +
    // 1.
    spectrum_a.resize(n);
    spectrum_b.resize(n);
  }
  ~Impl() {
    std::free(forward_real);
    std::free(inverse_real);
    std::free(forward_complex);
  }
  // The plans are raw owned pointers, and a member-wise copy would free them twice.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  int n = 0;
  int bins = 0;
  kiss_fftr_cfg forward_real = nullptr;
  kiss_fftr_cfg inverse_real = nullptr;
  kiss_fft_cfg forward_complex = nullptr;
  // Scratch of the double-precision forms, which compute in single precision.
  std::vector<float> time;
  std::vector<Complex> spectrum_a;
  std::vector<Complex> spectrum_b;
};

namespace {
kiss_fft_cpx* AsKiss(FFT::Complex* c) { return reinterpret_cast<kiss_fft_cpx*>(c); }
const kiss_fft_cpx* AsKiss(const FFT::Complex* c) {
  return reinterpret_cast<const kiss_fft_cpx*>(c);
}
}  // namespace

FFT::FFT(int size) : impl_(std::make_shared<Impl>(size)) {
  // The caller's size is tested, not the corrected length.
  if (!isPowerOfTwo(size)) log_printf(OSTREL_LOG_ERROR, "fft size if not power of 2!");
}

FFT::~FFT() = default;

int FFT::size() const { return impl_->n; }

void FFT::forward(const float* in, Complex* out) const {
  if (impl_->forward_real == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "[FFT]: invalid fwd_plan");
    return;
  }
  kiss_fftr(impl_->forward_real, in, AsKiss(out));
}

void FFT::forward(const double* in, DComplex* out) const {
  Impl& s = *impl_;
  if (s.forward_real == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "[FFT]: invalid fwd_plan");
    return;
  }
  for (int i = 0; i < s.n; ++i) s.time[i] = static_cast<float>(in[i]);
  forward(s.time.data(), s.spectrum_a.data());
  for (int k = 0; k < s.bins; ++k) out[k] = {s.spectrum_a[k].re, s.spectrum_a[k].im};
}

void FFT::forwardComplex(const Complex* in, Complex* out) const {
  kiss_fft(impl_->forward_complex, AsKiss(in), AsKiss(out));
}

void FFT::forwardComplex(const DComplex* in, DComplex* out) const {
  Impl& s = *impl_;
  for (int i = 0; i < s.n; ++i) {
    s.spectrum_a[i] = {static_cast<float>(in[i].re), static_cast<float>(in[i].im)};
  }
  // Separate vectors for input and output spare kissfft an in-place call.
  kiss_fft(s.forward_complex, AsKiss(s.spectrum_a.data()), AsKiss(s.spectrum_b.data()));
  for (int i = 0; i < s.n; ++i) out[i] = {s.spectrum_b[i].re, s.spectrum_b[i].im};
}

void FFT::inverse(const Complex* in, float* out) const {
  if (impl_->inverse_real == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "[FFT]: invalid inv_plan");
    return;
  }
  kiss_fftri(impl_->inverse_real, AsKiss(in), out);
}

void FFT::inverse(const DComplex* in, double* out) const {
  Impl& s = *impl_;
  if (s.inverse_real == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "[FFT]: invalid inv_plan");
    return;
  }
  // Half the spectrum is enough: the signal is real, so the remaining bins are conjugates of
  // these.
  for (int k = 0; k < s.bins; ++k) {
    s.spectrum_a[k] = {static_cast<float>(in[k].re), static_cast<float>(in[k].im)};
  }
  inverse(s.spectrum_a.data(), s.time.data());
  for (int i = 0; i < s.n; ++i) out[i] = s.time[i];
}

}  // namespace ostrel
