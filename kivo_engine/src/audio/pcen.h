// Per-channel energy normalised (PCEN) mel features: a mel spectrogram whose
// every band is divided by a slowly smoothed copy of itself and then
// root-compressed. Whole signals, spectrograms already at hand, or one frame
// at a time with the smoother's state carried between frames.
#pragma once

#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"

namespace kivo {

class PcenFeature : public FeatureExtractor {
 public:
  // window_len 0 means fft_len. The mel bank covers 0 Hz to half the
  // sample rate with area-normalised Slaney triangles.
  PcenFeature(int fft_len, int frame_shift, int window_len, int pad_type, int window_type,
              int n_mels, int sample_rate);
  ~PcenFeature() override = default;

  // STFT of the whole signal (logging its time at INFO), then Compute,
  // taken a stretch of frames at a time so that the whole spectrogram is
  // never held.
  void Process(const float* samples, int num_samples) override;
  // Clears the frames, the smoother state and the output.
  void Reset() override;

  // PCEN of a magnitude spectrogram (frames x fft_len / 2 + 1 bins). This
  // path always smooths with the coefficient of 22050 Hz, whatever the
  // configured rate, and starts from a reset state: equal inputs give equal
  // outputs.
  void Compute(const MatrixFloat& spectrogram);
  // Compute over a spectrogram taken a stretch of frames at a time: the
  // first stretch after a reset starts the smoother, later ones continue
  // it, and the output holds this stretch's rows, equal to Compute's rows
  // of the whole spectrogram.
  void ComputeStretch(const MatrixFloat& spectrogram);

  // Frames per stretch of Process.
  static constexpr int kStretchFrames = 256;
  // The last result, without a copy.
  const MatrixFloat& Output() const { return output_; }
  // One frame of fft_len samples; one row out. Smooths with the coefficient
  // of the configured rate and carries the state to the next frame.
  // Allocates nothing after the first frame.
  void ProcessFrame(const float* frame);

  // (sqrt(1 + 4 t^2) - 1) / (2 t^2) with t = 0.4 s x sample_rate / 512, in
  // float.
  static float SmoothingCoefficient(int sample_rate);
  float smoothing_coefficient() const { return b_; }

 private:
  const int n_mels_;
  SpectrumProcessor spectrum_processor_;
  MelSpectrum mel_stage_;
  MatrixFloat spectrum_frame_;
  MatrixFloat mel_frame_;
  MatrixFloat smoothed_frame_;
  std::vector<float> state_;
  // The smoother of ComputeStretch, at the coefficient of 22050 Hz.
  std::vector<float> stretch_state_;
  const float b_;
};

}  // namespace kivo
