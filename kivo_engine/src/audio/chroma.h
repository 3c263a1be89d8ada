// Short-time chroma: the power spectrogram projected onto pitch classes by a
// bank of Gaussian bumps that follows the estimated tuning of the input,
// each frame scaled so that its largest class is 1 (column 0 is C). Also
// the tuning estimator: spectral peaks with parabolic interpolation and a
// histogram of their deviations from the equal-tempered grid.
#pragma once

#include <utility>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"

namespace kivo {

class Chroma : public FeatureExtractor {
 public:
  // window_len 0 means fft_len.
  Chroma(int fft_len, int frame_shift, int window_len, int pad_type, int window_type,
         int sample_rate, int n_chroma);
  ~Chroma() override = default;

  // STFT magnitudes of the whole signal (logging their time at INFO), then
  // Compute, taken a stretch of frames at a time so that the whole
  // spectrogram is never held.
  void Process(const float* samples, int num_samples) override;

  // Chroma of a magnitude spectrogram (frames x fft_len / 2 + 1). A frame
  // without energy stays all 0, and so does the tuning of an input without
  // a usable spectral peak: it is taken as in tune. A spectrogram of
  // another width, or unusable settings, leave the output empty.
  void Compute(const MatrixFloat& spectrogram);

  // Compute over a magnitude spectrogram taken a stretch of frames at a
  // time, in two passes over the same stretches: AddStretchPeaks for each
  // (the tuning needs all of them), StartStretches, then ComputeStretch for
  // each, whose output holds that stretch's rows, equal to Compute's rows
  // of the whole spectrogram. false, or an empty output, where Compute
  // would leave its output empty.
  bool AddStretchPeaks(const MatrixFloat& spectrogram,
                       std::vector<std::pair<float, float>>* peaks) const;
  bool StartStretches(const std::vector<std::pair<float, float>>& peaks);
  void ComputeStretch(const MatrixFloat& spectrogram);

  // Frames per stretch of Process.
  static constexpr int kStretchFrames = 256;
  // Frames whose peaks Process searches, and whose classes it sums, at once.
  static constexpr int kLanes = 8;
  // The last result, without a copy.
  const MatrixFloat& Output() const { return output_; }

  // The tuning of a power spectrogram as a fraction of a bin in
  // [-0.5, 0.5), from the peaks between fmin and fmax; kNoPeak when no peak
  // qualifies.
  float EstimateTuning(const MatrixFloat& power, int sample_rate, int bins_per_octave,
                       float resolution, float fmin, float fmax) const;
  // The same over a spectrogram taken a stretch of frames at a time: each
  // stretch's peaks, as (magnitude, frequency), appended in frame order,
  // then the tuning of them all.
  void AddTuningPeaks(const MatrixFloat& power, int sample_rate, float fmin, float fmax,
                      std::vector<std::pair<float, float>>* peaks) const;
  static float TuningOfPeaks(std::vector<std::pair<float, float>> peaks, float resolution,
                             int bins_per_octave);
  // Interpolated peak magnitudes and frequencies of a power spectrogram,
  // both of its shape and 0 away from the peaks; peaks are local maxima
  // above a tenth of their frame's largest value.
  void PitchTrack(const MatrixFloat& power, MatrixFloat& magnitudes, MatrixFloat& pitches,
                  int sample_rate, float fmin, float fmax) const;
  // The left edge of the most populated deviation bin (width `resolution`
  // of a pitch class) of the frequencies; kNoPeak for none.
  static float PitchTuning(const std::vector<float>& frequencies, float resolution,
                           int bins_per_octave);
  // (fft_len / 2 + 1) x n_chroma weights, class C first, tuned to A440.
  static void BuildFilterbank(MatrixFloat& out, int sample_rate, int fft_len, int n_chroma,
                              float a440);

  static constexpr float kNoPeak = -1.0f;
  int NumChroma() const { return n_chroma_; }

 private:
  // Whether a spectrogram of these settings can be computed.
  bool Takes(const MatrixFloat& spectrogram) const;
  // Per bin, whether a peak there may count (between fmin and fmax), and
  // the bins from the first such to past the last (0, 0 for none).
  struct PeakBins {
    std::vector<char> mask;
    int first = 0;
    int end = 0;
  };
  static PeakBins EligibleBins(int bins, int sample_rate, float fmin, float fmax);
  // The interpolated peaks of one frame's power, in bin order, each handed
  // to found(bin, magnitude, frequency): local maxima above a tenth of the
  // frame's largest value.
  template <class Found>
  void FramePeaks(const float* power, int bins, int sample_rate, const PeakBins& eligible,
                  Found&& found) const;
  // The interpolated peak at bin k from the powers of bins k - 1, k and
  // k + 1: (magnitude, frequency).
  std::pair<float, float> Interpolated(float below, float centre, float above, int k,
                                       int sample_rate) const;
  // FramePeaks over the first `lanes` frames of a block (bin k of lane l at
  // block[k x kLanes + l]), each frame's peaks appended in bin order, the
  // frames in order; hits is `bins` bytes of scratch.
  void BlockPeaks(const float* block, int bins, int lanes, int sample_rate,
                  const PeakBins& eligible, unsigned char* hits,
                  std::vector<std::pair<float, float>>* peaks) const;
  // kLanes rows of `bins` values (row l from rows + l x bins) into the
  // lanes of block.
  static void Interleave(const float* rows, int bins, float* block);
  // The frame's power from its interleaved bins, as the square of the
  // magnitude a spectrogram would hold.
  static void PowerOfBins(const float* bins, int count, float* power);
  // The classes of a block's first `lanes` frames (up to kLanes) from their
  // powers, bin k of lane l at block[k x kLanes + l], by the bank
  // StartStretches made, each frame scaled so that its largest is 1, to
  // out[l + c x stride].
  void ClassesOfBlock(const float* block, int lanes, float* out, int64_t stride) const;

  const int n_chroma_;
  // The bank of the tuning StartStretches found, and the same a bin a row.
  MatrixFloat bank_;
  std::vector<float> bank_rows_;
  mutable std::vector<float> class_sums_;  // ClassesOfBlock's scratch
};

}  // namespace kivo
