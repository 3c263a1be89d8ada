/*
 * Adds windowing, real and imaginary parts, magnitude and phase, cepstrum, convolution and
 * size-checked vector calls on top of a real FFT. The overloads that take a plan hand over to
 * templates shared by float and double. Their pointer forms check no lengths, so the caller must
 * provide size() samples and size() / 2 + 1 bins; the vector forms check the input and size the
 * output. Only fftConvolve divides by the transform size, so the other inverse results keep the
 * scale the plan gives them.
 */
#include "audio_effect/src/dsplib/fft/ae_fft.h"

#include <cassert>
#include <cmath>
#include <type_traits>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/sample_utils.h"

namespace ostrel {

namespace {

// Left undefined for other types, so using the templates with anything but float or double fails
// to compile.
template <typename T>
struct ComplexOf;
template <>
struct ComplexOf<float> {
  using type = FFT::Complex;
};
template <>
struct ComplexOf<double> {
  using type = FFT::DComplex;
};
template <typename T>
using ComplexT = typename ComplexOf<T>::type;

// The upper bins of a real signal mirror the lower ones as conjugates, so size / 2 + 1 are enough:
// 257 for a size of 512.
int Bins(const FFT& fft) { return fft.size() / 2 + 1; }

// Allocates a new spectrum on each call. It is complete before RealImag and MagPhase write
// anything, so their outputs may overlay the signal.
template <typename T>
std::vector<ComplexT<T>> Spectrum(const FFT& fft, const T* signal) {
  std::vector<ComplexT<T>> spectrum(Bins(fft));
  fft.forward(signal, spectrum.data());
  return spectrum;
}

template <typename T>
void Windowed(const FFT& fft, const T* signal, ComplexT<T>* out, const T* window) {
  // The product goes to a copy so that the caller's signal stays as it was.
  std::vector<T> t(fft.size());
  for (int i = 0; i < fft.size(); ++i) t[i] = signal[i] * window[i];
  fft.forward(t.data(), out);
}

template <typename T>
void RealImag(const FFT& fft, const T* signal, T* re, T* im) {
  const auto spectrum = Spectrum(fft, signal);
  for (size_t k = 0; k < spectrum.size(); ++k) {
    re[k] = spectrum[k].re;
    im[k] = spectrum[k].im;
  }
}

// phase may be null, which skips the arctangent for each bin; otherwise it is in radians from -pi
// to pi.
template <typename T>
void MagPhase(const FFT& fft, const T* signal, T* mag, T* phase) {
  const auto spectrum = Spectrum(fft, signal);
  for (size_t k = 0; k < spectrum.size(); ++k) {
    mag[k] = complexAbs(spectrum[k]);
    if (phase != nullptr) phase[k] = complexArg(spectrum[k]);
  }
}

// Inverse transform of the natural log of the magnitude. With zero imaginary parts the output is
// symmetric: out[i] equals out[size - i] up to rounding. The added 1e-7 keeps an empty bin finite,
// at ln(1e-7) = -16.12.
template <typename T>
void Cepstrum(const FFT& fft, const T* mag, T* out) {
  std::vector<ComplexT<T>> bins(Bins(fft));
  for (size_t k = 0; k < bins.size(); ++k) {
    // Both precisions round the logarithm to float, so they agree.
    const float log_mag = static_cast<float>(std::log(static_cast<double>(mag[k]) + 1e-7));
    bins[k] = {log_mag, 0};
  }
  fft.inverse(bins.data(), out);
}

// Turns each polar pair into real and imaginary parts: magnitude 2 at phase pi / 2 becomes about
// (0, 2).
template <typename T>
void FromMagPhase(const FFT& fft, const T* mag, const T* phase, T* out) {
  std::vector<ComplexT<T>> bins(Bins(fft));
  for (size_t k = 0; k < bins.size(); ++k) {
    bins[k] = {mag[k] * std::cos(phase[k]), mag[k] * std::sin(phase[k])};
  }
  fft.inverse(bins.data(), out);
}

template <typename T>
void FromRealImag(const FFT& fft, const T* re, const T* im, T* out) {
  std::vector<ComplexT<T>> bins(Bins(fft));
  for (size_t k = 0; k < bins.size(); ++k) bins[k] = {re[k], im[k]};
  fft.inverse(bins.data(), out);
}

}  // namespace

float complexAbs(const FFT::Complex& c) { return std::sqrt(c.re * c.re + c.im * c.im); }
float complexArg(const FFT::Complex& c) { return std::atan2(c.im, c.re); }
double complexAbs(const FFT::DComplex& c) { return std::sqrt(c.re * c.re + c.im * c.im); }
double complexArg(const FFT::DComplex& c) { return std::atan2(c.im, c.re); }

void fftWindowed(const FFT& fft, const float* signal, FFT::Complex* out, const float* window) {
  Windowed(fft, signal, out, window);
}
void fftWindowed(const FFT& fft, const double* signal, FFT::DComplex* out, const double* window) {
  Windowed(fft, signal, out, window);
}
void fftToRealImag(const FFT& fft, const float* signal, float* re, float* im) {
  RealImag(fft, signal, re, im);
}
void fftToRealImag(const FFT& fft, const double* signal, double* re, double* im) {
  RealImag(fft, signal, re, im);
}
void fftToMagPhase(const FFT& fft, const float* signal, float* mag, float* phase) {
  MagPhase(fft, signal, mag, phase);
}
void fftToMagPhase(const FFT& fft, const double* signal, double* mag, double* phase) {
  MagPhase(fft, signal, mag, phase);
}
void fftMagnitude(const FFT& fft, const float* signal, float* mag) {
  // T must be named: nullptr has no pointer type to match against T*, so deduction would fail.
  MagPhase<float>(fft, signal, mag, nullptr);
}
void fftMagnitude(const FFT& fft, const double* signal, double* mag) {
  MagPhase<double>(fft, signal, mag, nullptr);
}
void cepstrumFromMagnitude(const FFT& fft, const float* mag, float* out) {
  Cepstrum(fft, mag, out);
}
void cepstrumFromMagnitude(const FFT& fft, const double* mag, double* out) {
  Cepstrum(fft, mag, out);
}
void ifftFromMagPhase(const FFT& fft, const float* mag, const float* phase, float* out) {
  FromMagPhase(fft, mag, phase, out);
}
void ifftFromMagPhase(const FFT& fft, const double* mag, const double* phase, double* out) {
  FromMagPhase(fft, mag, phase, out);
}
void ifftFromRealImag(const FFT& fft, const float* re, const float* im, float* out) {
  FromRealImag(fft, re, im, out);
}
void ifftFromRealImag(const FFT& fft, const double* re, const double* im, double* out) {
  FromRealImag(fft, re, im, out);
}

// Plain product without conjugation, so it convolves and does not correlate: (1 + 2i)(3 + 4i) = -5
// + 10i. A zero or negative count gives an empty vector.
std::vector<FFT::Complex> complexMultiply(const FFT::Complex* a, const FFT::Complex* b,
                                          int count) {
  std::vector<FFT::Complex> product(count > 0 ? count : 0);
  for (int i = 0; i < count; ++i) {
    product[i] = {a[i].re * b[i].re - a[i].im * b[i].im, a[i].im * b[i].re + a[i].re * b[i].im};
  }
  return product;
}

// Circular convolution over n, which comes from x_len alone, and the result has n values. Where
// x_len + y_len - 1 exceeds n, the tail adds onto the start: with lengths 7 and 4 and n = 8, the
// last 2 of the 10 linear values land on out[0] and out[1].
std::vector<float> fftConvolve(const float* x, int x_len, const float* y, int y_len) {
  assert(x_len >= y_len && "x_len >= y_len");
  assert(x_len > 0 && y_len > 0 && "x_len > 0 && y_len > 0");
  // With assertions compiled out, the same conditions give an empty result.
  if (x_len <= 0 || y_len <= 0 || y_len > x_len) return {};
  const int n = static_cast<int>(nextPowerOfTwo(static_cast<uint32_t>(x_len)));
  // This takes an x_len of 1, and y_len is then 1 too, so the single product is the whole
  // convolution.
  if (n < 2) return {x[0] * y[0]};  // a one-point transform has no real plan
  std::vector<float> xp(n, 0.0f), yp(n, 0.0f);
  std::copy(x, x + x_len, xp.begin());
  std::copy(y, y + y_len, yp.begin());
  const FFT fft(n);
  const int bins = n / 2 + 1;
  std::vector<FFT::Complex> xs(bins), ys(bins);
  fft.forward(xp.data(), xs.data());
  fft.forward(yp.data(), ys.data());
  const std::vector<FFT::Complex> product = complexMultiply(xs.data(), ys.data(), bins);
  std::vector<float> out(n);
  fft.inverse(product.data(), out.data());
  // A forward and inverse pair scales by n, which is taken out here once.
  for (float& v : out) v /= static_cast<float>(n);
  return out;
}

namespace {
// The vector forms size the output themselves and refuse a short input, so a
// caller's vector can never be overrun.
template <typename In, typename Out>
void VectorTransform(const FFT& fft, const std::vector<In>& in, std::vector<Out>& out,
                     size_t in_needed, size_t out_size) {
  // A short input leaves out untouched, old contents included, and the log line is the only sign
  // of it. Values beyond in_needed are ignored.
  if (in.size() < in_needed) {
    log_printf(OSTREL_LOG_ERROR, "[FFT]: input holds %zu values, %zu needed", in.size(), in_needed);
    return;
  }
  // Resizing cannot disturb the input: one vector holds real values and the other complex ones, so
  // they are never the same object.
  out.resize(out_size);
  // The input type picks the direction at compile time, real for forward and complex for inverse,
  // and the branch not taken is never instantiated.
  if constexpr (std::is_same_v<In, float> || std::is_same_v<In, double>) {
    fft.forward(in.data(), out.data());
  } else {
    fft.inverse(in.data(), out.data());
  }
}
}  // namespace

// A size of 512 needs 512 samples and gives 257 bins.
void forward(const FFT& fft, const std::vector<float>& in, std::vector<FFT::Complex>& out) {
  VectorTransform(fft, in, out, fft.size(), Bins(fft));
}
void forward(const FFT& fft, const std::vector<double>& in, std::vector<FFT::DComplex>& out) {
  VectorTransform(fft, in, out, fft.size(), Bins(fft));
}
// The counts swap here: 257 bins in, 512 samples out.
void inverse(const FFT& fft, const std::vector<FFT::Complex>& in, std::vector<float>& out) {
  VectorTransform(fft, in, out, Bins(fft), fft.size());
}
void inverse(const FFT& fft, const std::vector<FFT::DComplex>& in, std::vector<double>& out) {
  VectorTransform(fft, in, out, Bins(fft), fft.size());
}

}  // namespace ostrel
