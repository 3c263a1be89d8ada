// The input features of the beat and down-beat networks: a log-compressed
// logarithmic filtered spectrogram with its positive first-order difference
// over time beside it (one row per frame, band energies then differences),
// over a whole signal or streamed a few frames at a time.
#pragma once

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/audio/log_filterbank_front_end.h"
#include "kivo_engine/src/audio/spectrum_processor.h"

namespace kivo {

class MadmomFeatureExtractor : public FeatureExtractor {
 public:
  // window_len 0 means fft_len. Differences reach back 2 frames for an
  // fft_len of 4096, else 1.
  MadmomFeatureExtractor(int fft_len, int frame_shift, int window_len, int pad_type,
                         int window_type);
  ~MadmomFeatureExtractor() override = default;

  // STFT of the whole signal (the object's padding), then Compute. Logs the
  // STFT's time at INFO.
  void Process(const float* samples, int num_samples) override;
  // Empties the output and starts the stream again (no history).
  void Reset() override;

  // Features of a magnitude spectrogram of K bins per frame (frame size
  // 2K - 2), with the bank of that frame size; the first frames have
  // differences of 0. Starts from a reset state.
  void Compute(const MatrixFloat& spectrogram);

  // num_frames frames of fft_len samples every frame_shift samples of
  // `signal` (already padded). The first call after a reset fixes the
  // output's row count; later calls fill its first num_frames rows (more
  // rows than that grow it). Differences continue from the frames before,
  // so a stream cut into calls of any size gives the rows of Compute. After
  // the first call, calls of no more frames allocate nothing.
  void ProcessFrames(const float* signal, int num_frames);
  // Compute over a magnitude spectrogram of this extractor's frame size
  // taken a stretch of frames at a time: the first stretch after a reset
  // starts the differences, later ones continue them, and the output holds
  // this stretch's rows, equal to Compute's rows of the whole spectrogram.
  // A spectrogram of another size leaves the output empty.
  void ComputeStretch(const MatrixFloat& spectrogram);

  // The last result, without a copy.
  const MatrixFloat& Output() const { return output_; }
  int GetNumBands() const { return num_bands_; }
  int DiffFrames() const { return diff_frames_; }

 private:
  SpectrumProcessor spectrum_processor_;
  LogFilterbankFrontEnd front_end_;
  const int num_bands_;
  const int diff_frames_;
  // The last diff_frames log band frames, oldest first.
  MatrixFloat history_;
  MatrixFloat bands_;  // scratch of ProcessFrames
  int frame_counter_ = 0;  // frames since the reset, counted up to diff_frames
};

}  // namespace kivo
