// The front end of the music source-separation models, for one channel at a
// time: the STFT magnitudes and phases of the whole signal, how many chunks
// of 256 frames cover it and, when asked, the raw (unwindowed, uncentred)
// waveform frames behind those spectra, laid out chunk by chunk.
//
// Waveform layout: chunk i, frame slot j, sample k at (i * 256 + j) *
// fft_len + k. Slot j of chunk i holds samples[(i * 256 + j) * frame_shift
// + k]; only the first 252 slots of a chunk (of the last chunk, its frames
// less four) are filled, the rest stays zero, as the networks were trained.
// Not in the trimmed build.
#pragma once

#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {

class MusicSourceSeparationFeature : public FeatureExtractor {
 public:
  static constexpr int kChunkSize = 256;
  // Frame slots left empty at the end of every waveform chunk.
  static constexpr int kEmptyTailSlots = 4;

  // window_len 0 means fft_len. use_wav: build the waveform frames in
  // Process.
  MusicSourceSeparationFeature(int fft_len, int frame_shift, int window_len, int pad_type,
                               int window_type, bool use_wav);
  ~MusicSourceSeparationFeature() override = default;

  // Replaces every result: magnitudes (frames x bins), phases in the output
  // (atan2f(imag, real), radians), the chunk count and the waveform. Input
  // the spectrum refuses leaves no frames and no chunks.
  void Process(const float* samples, int num_samples) override;
  // Drops the waveform and empties both matrices; the chunk, frame and bin
  // counts keep their values.
  void Reset() override;

  // A copy of the magnitudes of the last Process.
  MatrixFloat GetMagnitude() const { return magnitude_.Clone(); }
  // The frames Process gives for num_samples samples with these settings.
  int NumFrames(int num_samples) const;
  using FeatureExtractor::NumFrames;

  // Copies the waveform to dst, which must be exactly chunks x 256 x
  // fft_len floats (len). 0, or -1 with one ERROR line when len is not the
  // waveform's length or no waveform is kept (dst untouched).
  int CopyWave(float* dst, int len) const;
  // {chunks, 256, fft_len} and {chunks, 256, bins}; count 3.
  void GetWaveShape(int dims[3], int& count) const;
  void GetSpectrumShape(int dims[3], int& count) const;

  int ChunkNum() const { return chunk_num_; }
  int ChunkSize() const { return chunk_size_; }
  bool UsesWave() const { return use_wav_; }
  bool HasWave() const { return has_wave_; }

 private:
  void CutWave(const float* samples, int num_samples);

  MatrixFloat magnitude_;
  std::vector<float> wave_;
  bool has_wave_ = false;
  int chunk_num_ = 0;
  const int chunk_size_ = kChunkSize;
  const bool use_wav_;
};

}  // namespace kivo
