// Free functions over float arrays that the engine's models and feature
// front ends share: centred pads and crops, frame RMS, decibels, silence
// trimming, simple statistics, comparison metrics, pre-emphasis and box
// resampling. Arrays handed back through an out pointer come from new[] and
// belong to the caller (delete[]); null with a count of 0 means nothing.
#pragma once

#include <complex>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "kivo_engine/src/common/log_add.h"

namespace kivo {

// --- Pads: src[0 .. m) centred in dst[0 .. n) at (n - m) / 2 (the extra
// sample of an odd pad goes to the right); nothing happens when m <= 0,
// n <= 0 or m > n. The edges continue the signal as numpy's pad modes do,
// for pads of any length.

// Zeros around the signal.
void CenterPad(const float* src, float* dst, int m, int n);
// `value` around the signal.
void ConstantPad(const float* src, float* dst, int m, int n, float value);
// Mirrored without repeating the edge sample (dst[a - 1] = src[1]); a
// one-sample signal fills everything.
void ReflectPad(const float* src, float* dst, int m, int n);
// Mirrored with the edge sample repeated (dst[a - 1] = src[0]).
void SymmetricPad(const float* src, float* dst, int m, int n);
// The edge samples repeated.
void EdgePad(const float* src, float* dst, int m, int n);

// dst[i] = src[(n - m) / 2 + i] for i < m (m <= n).
void CenterCropInt(const int32_t* src, int32_t* dst, int n, int m);
// dst[0 .. n) filled with src[0 .. k) repeated; the last copy is cut short.
void ChunkApply(const float* src, float* dst, int k, int n);
// A row-major rows x cols matrix becomes a row-major cols x rows one.
void Transpose(const float* src, float* dst, int rows, int cols);
// dst[i] = real part of pair i, dst[n / 2 + i] its imaginary part, i < n / 2.
void SplitComplex(const std::complex<float>* src, float* dst, int n);
// The same from interleaved (real, imaginary) floats, as FFT libraries
// write them.
void SplitComplex(const float* interleaved, float* dst, int n);

// --- Levels and trimming.

// Pad modes of ComputeFrameRms.
constexpr int kPadZeros = 0;
constexpr int kPadReflect = 1;

// RMS of frames of `frame_length` samples every `hop` samples; with centre
// the signal is first padded by frame_length / 2 on both sides (zeros or
// reflection by pad mode). No frame (out null, frames 0) when the signal is
// shorter than one frame, the hop is not positive or the pad mode unknown.
void ComputeFrameRms(const float* samples, int count, float** out, int* frames,
                     int frame_length, int hop, bool centre, int pad_mode);

// 10 log10(max(1e-10, in) / ref) for rows x cols values (in place allowed);
// ref -1 takes the largest input; top_db other than -1 floors the result at
// the largest output minus top_db. NaN inputs count as 1e-10.
void PowerToDb(const float* in, float* out, int rows, int cols, float top_db, float ref);

// The samples between the first and the last frame within top_db of the
// loudest frame (2048-sample frames every 512 samples, centred, reflected);
// interleaved stereo pairs are judged on their mean and kept in pairs.
// Nothing (null, 0) when no frame qualifies or the input is empty.
void TrimSilence(const float* samples, int count, float** out, int* out_count, bool mono,
                 int frame_length, int hop, float top_db);

// sqrt(sum x^2 / n) and sum x / n (0 for n <= 0).
float RmsOf(const float* values, int n);
float MeanOf(const float* values, int n);
// out[i] = log2(in[i] / (ref / 16)); in place allowed (with 440: octaves
// above 27.5 Hz).
void Log2Quantise(const float* in, float* out, int n, float ref);
// Sorts values ascending in place and interpolates the p-th percentile
// (0 <= p <= 100, n >= 1).
float Percentile(float* values, int n, float p);
// Index of the first largest (smallest) value; 0 for n = 0.
uint32_t ArgMax(const float* values, int n);
uint32_t ArgMin(const float* values, int n);
// Indices ordered by value (largest first when descending).
std::vector<int32_t> ArgSort(const float* values, int n, bool descending);
// x to the nearest multiple of 10^-digits (ties to even).
float RoundTo(float x, int digits);

// --- Comparison metrics for model outputs against references.

// Mean over n of |a - b| / (|b| + 1e-8), summed where |b| > 1e-8.
float MeanRelativeError(const float* a, const float* b, int n);
// Mean of |a - b|; the largest difference to *max_out when not null.
float MeanAbsDiff(const uint8_t* a, const uint8_t* b, int n, float* max_out);
float MeanAbsDiff(const float* a, const float* b, int n, float* max_out);
float MeanAbsDiff(const int32_t* a, const int32_t* b, int n, int32_t* max_out);
// Mean of |a - b|, logging (INFO) every index whose difference exceeds 0.001.
float MeanAbsDiffLogged(const float* a, const float* b, int n);
// Every row_step-th row and in it every col_step-th value of a row-major
// matrix, each value followed by a blank, each row by a line end, to the
// given stream (the library itself writes nothing to standard output).
void PrintMatrix(std::ostream& out, const float* values, int rows, int cols, int row_step,
                 int col_step);

// --- Filters and resampling.

// y[i] = x[i] - coef x[i - 1] and y[i] = x[i] + coef y[i - 1], in place.
void PreEmphasis(std::vector<float>& samples, float coef);
void DeEmphasis(std::vector<float>& samples, float coef);
// Box-average rate reduction (from_rate >= to_rate > 0); answers the output
// count, 0 (output empty) for rates outside that range.
uint64_t ResampleByAverage(const std::vector<float>& input, std::vector<float>& output,
                           uint32_t from_rate, uint32_t to_rate);

}  // namespace kivo
