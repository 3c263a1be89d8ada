// The feature extractor that turns audio into an STFT magnitude matrix
// (frames x bins), optionally keeping real and imaginary parts so that
// phases can be read and the signal resynthesised.
#pragma once

#include <memory>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/audio/spectrum.h"

namespace kivo {

class SpectrumProcessor : public FeatureExtractor {
 public:
  // inverse_real_imag: InverseFrames reads real and imaginary parts (else
  // magnitudes and phases).
  SpectrumProcessor(int fft_len, int frame_shift, int window_len, int pad_type, int window_type,
                    bool inverse_real_imag = false, const FrameOptions* options = nullptr);
  ~SpectrumProcessor() override = default;

  // Whole-signal STFT after the object's padding; replaces every matrix.
  // Input the spectrum refuses (null samples, a negative count, an unknown
  // pad type) leaves no frames.
  void Process(const float* samples, int num_samples) override;
  // Empties the real, imaginary, angle and magnitude matrices.
  void Reset() override;

  // Keep real and imaginary parts from now on.
  bool SetRealMagNeeded() {
    real_mag_need_ = true;
    return true;
  }
  bool KeepsParts() const { return real_mag_need_; }
  // num_frames frames every frame_shift samples of the signal as given (no
  // padding, no Reset first).
  void ProcessFrames(const float* signal, int num_frames);
  // Frames [first_frame, first_frame + num_frames) of what Process gives
  // for the whole signal, padding only what they read
  // (Spectrum::ForwardFrames); a range the signal does not give leaves no
  // frames.
  void ProcessFrameRange(const float* samples, int num_samples, int first_frame, int num_frames);

  int NumFrames(int num_samples) const { return spectrum_->NumFrames(num_samples); }
  int NumBins() const { return spectrum_->NumBins(); }
  using FeatureExtractor::NumFrames;

  // atan2f(imag, real) of the last call; empty unless parts are kept.
  MatrixFloat GetAngle();
  // The same computed into the kept angle matrix, without a copy.
  const MatrixFloat& ComputeAngle();
  // The magnitudes of the last call, without a copy.
  const MatrixFloat& Output() const { return output_; }
  // Copies of the kept parts into out; false (out untouched) when not kept.
  bool GetRealPart(MatrixFloat& out) const;
  bool GetImagPart(MatrixFloat& out) const;
  // The kept parts themselves, without a copy (empty unless kept).
  const MatrixFloat& Real() const { return real_; }
  const MatrixFloat& Imag() const { return imag_; }

  // frame_index -1: whole-signal inverse; otherwise one frame of one-row
  // matrices overlap-added at out (a streaming caller's frame position).
  bool InverseFrames(const MatrixFloat& a, const MatrixFloat& b, float* out, int out_len,
                     int num_frames, int num_bins, int frame_index);

  bool InverseFrameFixedOverlap(const float* magnitude, const float* phase, float* out,
                                int num_bins, bool not_first) {
    return spectrum_->InverseFrameFixedOverlap(magnitude, phase, out, num_bins, not_first);
  }

  // output(i, j) to dst[i + rows x j] when column_major, else dst[j + cols x
  // i]; rows 0 means NumFrames(), cols 0 FeatureDim().
  void CopyOutputToBuffer(float* dst, int rows, int cols, bool column_major) const;

  const Spectrum& spectrum() const { return *spectrum_; }
  Spectrum& spectrum() { return *spectrum_; }

 private:
  // Takes num_frames (never below 0) and shapes every output to it, zeroed.
  void ShapeOutputs(int num_frames);

  MatrixFloat real_;
  MatrixFloat imag_;
  MatrixFloat angle_;
  bool real_mag_need_ = false;
  const bool inverse_real_imag_;
  std::shared_ptr<Spectrum> spectrum_;
};

}  // namespace kivo
