// Windowed transforms, split and polar spectra, a real cepstrum, synthesis
// from magnitude and phase, and convolution, on top of ostrel::FFT. Arrays
// are of the transform's length n (signals) or n/2 + 1 (spectra). These
// routines allocate temporaries: they are for setup and offline work.
#pragma once

#include <vector>

#include "audio_effect/src/dsplib/fft/fft.h"

namespace ostrel {

float complexAbs(const FFT::Complex& c);
float complexArg(const FFT::Complex& c);
double complexAbs(const FFT::DComplex& c);
double complexArg(const FFT::DComplex& c);

void fftWindowed(const FFT& fft, const float* signal, FFT::Complex* out, const float* window);
void fftWindowed(const FFT& fft, const double* signal, FFT::DComplex* out, const double* window);
void fftToRealImag(const FFT& fft, const float* signal, float* re, float* im);
void fftToRealImag(const FFT& fft, const double* signal, double* re, double* im);
void fftToMagPhase(const FFT& fft, const float* signal, float* mag, float* phase);
void fftToMagPhase(const FFT& fft, const double* signal, double* mag, double* phase);
void fftMagnitude(const FFT& fft, const float* signal, float* mag);
void fftMagnitude(const FFT& fft, const double* signal, double* mag);
// Inverse transform of ln(mag + 1e-7): n times the real cepstrum.
void cepstrumFromMagnitude(const FFT& fft, const float* mag, float* out);
void cepstrumFromMagnitude(const FFT& fft, const double* mag, double* out);
void ifftFromMagPhase(const FFT& fft, const float* mag, const float* phase, float* out);
void ifftFromMagPhase(const FFT& fft, const double* mag, const double* phase, double* out);
void ifftFromRealImag(const FFT& fft, const float* re, const float* im, float* out);
void ifftFromRealImag(const FFT& fft, const double* re, const double* im, double* out);

std::vector<FFT::Complex> complexMultiply(const FFT::Complex* a, const FFT::Complex* b, int count);

// Circular convolution of x and y, zero-padded to N = nextPowerOfTwo(x_len)
// points and scaled by 1/N. Requires x_len >= y_len > 0.
std::vector<float> fftConvolve(const float* x, int x_len, const float* y, int y_len);

// The transforms over vectors: the output is resized to n/2 + 1 bins or n
// samples; an input shorter than the transform is logged and refused.
void forward(const FFT& fft, const std::vector<float>& in, std::vector<FFT::Complex>& out);
void forward(const FFT& fft, const std::vector<double>& in, std::vector<FFT::DComplex>& out);
void inverse(const FFT& fft, const std::vector<FFT::Complex>& in, std::vector<float>& out);
void inverse(const FFT& fft, const std::vector<FFT::DComplex>& in, std::vector<double>& out);

}  // namespace ostrel
