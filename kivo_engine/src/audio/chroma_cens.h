// Chroma energy normalised statistics (CENS) of a whole signal: a
// constant-Q transform computed octave by octave on successively halved
// copies of the signal, folded onto pitch classes, normalised, quantised
// into five energy levels, smoothed over time and normalised again. The
// output has one row per frame and n_chroma columns, C first.
#pragma once

#include <memory>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/audio/resampler.h"

namespace kivo {

class ChromaCens : public FeatureExtractor {
 public:
  // The real and imaginary parts of a set of complex rows.
  struct ComplexRows {
    MatrixFloat re;
    MatrixFloat im;
  };

  static constexpr float kC1 = 32.703197f;
  // The spectra behind the tuning estimate and the constant-Q answers are
  // taken this many frames at a time and not kept.
  static constexpr int kStretchFrames = 2048;
  // An fmin argument that means C1.
  static constexpr float kDefaultFmin = -1.0f;

  // The usual settings are (hop, 12, 7, 12, 2, 21, kC1); the sample rate
  // starts at 44100. Settings that could never give a frame (a count below
  // 1, a hop that halving n_octaves times brings to 0, a negative smoothing
  // length, an fmin that is not positive) are refused: valid() is false and
  // Process leaves the output empty with a log line.
  ChromaCens(int hop_length, int n_chroma, int n_octaves, int bins_per_octave, int norm,
             int win_len_smooth, float fmin);
  ~ChromaCens() override = default;

  bool valid() const { return valid_; }
  void SetSampleRate(int sample_rate) { sample_rate_ = sample_rate; }
  // Whether the top CQT bin lies below a quarter of `sample_rate`, as
  // Process requires.
  bool SampleRateUsable(int sample_rate) const;

  // CENS of the whole signal into the output (frames x n_chroma). A frame
  // without energy stays all 0. Refused, with an ERROR line and an empty
  // output, while the sample rate is unset (after Reset) or too low for the
  // top CQT bin to lie below a quarter of it.
  void Process(const float* samples, int num_samples) override;
  // Empties the output and the work matrix; the sample rate becomes 0 until
  // the owner sets it again, the tuning 0 (estimated per call).
  void Reset() override;

  // Constant-Q chroma, n_chroma x frames: the signal halved n_octaves
  // times, its CQT folded onto the classes, values below threshold 0.
  MatrixFloat ChromaCqt(const float* samples, int num_samples, int sample_rate, int hop,
                        int n_octaves, int bins_per_octave, float fmin, float tuning, int n_chroma,
                        float threshold) const;

  // CQT magnitudes (frames x n_bins) of the octave signals y (y[0] at
  // sample_rate, y[j] at sample_rate / 2^j). The basis is built for half
  // the rate and octave j (top first) runs on y[j + 1] with hop / 2^(j+1);
  // y[0] serves the tuning estimate when tuning is 0. Empty when y holds
  // fewer than n_octaves + 1 signals or the stack cannot be formed.
  static MatrixFloat Cqt(const std::vector<std::vector<float>>& y, int sample_rate, int hop,
                         int n_bins, int bins_per_octave, float tuning, float fmin, int pad_type,
                         float filter_scale, float sparsity, bool scale, int norm);

  // Time-domain constant-Q filters (n x W, each centred in W zeros and of
  // unit p-norm) and their lengths; W is a power of two when pad_fft.
  static void ConstantQ(int sample_rate, float fmin, int n, int bins_per_octave, float tuning,
                        float filter_scale, bool pad_fft, int norm, ComplexRows& filters,
                        std::vector<float>& lengths);
  // The sparsified frequency-domain basis, (n_fft / 2 + 1) x n_filters; hop
  // -1 puts no constraint on n_fft. Answers n_fft (0 for unusable
  // settings, basis empty).
  static int FilterFft(int sample_rate, float fmin, int n_filters, int bins_per_octave,
                       float tuning, float filter_scale, int norm, float sparsity, int hop,
                       ComplexRows& basis);
  // The filters' response (n_filters x frames) to y: a rectangular-window
  // STFT of n_fft points every hop samples projected on the basis.
  static ComplexRows CqtResponse(const std::vector<float>& y, int n_fft, int hop, int pad_type,
                                 const ComplexRows& basis);
  // The responses stacked in order, cut to their shortest frame count, of
  // which the last n_bins rows remain. false, with an ERROR line and the
  // outputs untouched, for an empty list, responses of unequal row counts
  // or fewer than n_bins rows in all.
  static bool TrimStack(const std::vector<ComplexRows>& responses, int n_bins, MatrixFloat& re,
                        MatrixFloat& im);
  // Per row, the smallest elements whose magnitudes sum to less than the
  // quantile of the row's total become 0.
  static void SparsifyRows(ComplexRows& rows, float quantile);
  // The n_chroma x n_input map from CQT bins to pitch classes; rows are
  // rolled so that row 0 is C (base_c) or A.
  static MatrixFloat CqToChroma(int n_input, int bins_per_octave, int n_chroma, float fmin,
                                bool base_c);
  // Each column (axis 0) or row divided by its p-norm; one of norm 0 stays
  // as it is.
  static void Normalize(MatrixFloat& m, int axis, int p);
  // The hop of each octave, top first: hop halved (integer division) once
  // before the first and again before each further one.
  static std::vector<int> OctaveHops(int hop, int n_octaves);
  // A quarter for each of the steps 0.4, 0.2, 0.1, 0.05 that v strictly
  // exceeds.
  static float Quantize(float v);
  // The symmetric Hann of win_len_smooth + 2 points (both ends 0) divided by
  // its sum; empty for 0.
  static std::vector<float> SmoothingKernel(int win_len_smooth);

  int HopLength() const { return hop_length_; }
  int NumChroma() const { return n_chroma_; }

 private:
  // Centre frequency of the highest CQT bin, Hz.
  double TopBinHz() const;

  const int hop_length_;
  const int n_chroma_;
  const int n_octaves_;
  const int bins_per_octave_;
  const int norm_;
  const int win_len_smooth_;
  const float fmin_;
  float tuning_ = 0.0f;
  bool valid_ = true;
  MatrixFloat work_;
  std::shared_ptr<const Resampler> resampler_;
};

}  // namespace kivo
