// The log-mel front end: STFT magnitudes (optionally squared), a mel filter
// bank, then a configurable logarithmic scaling; over a whole signal or one
// frame at a time, in which case it also keeps the frame's phases for
// resynthesis through the spectrum processor's inverse.
#pragma once

#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"

namespace kivo {

class MelFeature : public FeatureExtractor {
 public:
  MelFeature(int fft_len, int frame_shift, int window_len, int pad_type, int window_type,
             int mel_dim, float max_value, float alpha, float beta, double epsilon, float fmin,
             float fmax, int sample_rate, bool duplicate, int mel_bank_mode, bool norm,
             bool hz_domain, bool clamp, bool mel_use_log, bool inverse_real_imag = false);
  MelFeature(int fft_len, int frame_shift, int window_len, int pad_type, int window_type,
             int sample_rate, const MelConfig& config);
  ~MelFeature() override = default;

  // Whole-signal features: linear mel energies when mel_use_log is false.
  // The spectrum is taken kStretchFrames frames at a time and not kept:
  // the spectrum getters then answer nothing.
  void Process(const float* samples, int num_samples) override;
  static constexpr int kStretchFrames = 2048;
  void Reset() override;

  // One frame of fft_len samples, always logarithmic: to_db gives
  // alpha x log10(beta x max(x, epsilon)), else the form Process uses.
  // After the first frame it allocates nothing (the copies the getters hand
  // out do).
  void ProcessOneFrame(const float* frame, bool to_db);

  bool SetRealMagNeeded() { return spectrum_processor_.SetRealMagNeeded(); }

  // Copies of the last ProcessOneFrame's spectrum (squared when duplicate)
  // and phases; GetAngle logs and answers an empty matrix when no parts
  // were kept.
  MatrixFloat GetSpectrum() const { return magnitude_.Clone(); }
  MatrixFloat GetAngle() const;
  MatrixFloat GetReal() const;
  MatrixFloat GetImag() const;
  // The last frame's spectrum (squared when duplicate), phases and parts
  // themselves, without a copy: for streaming callers that must not
  // allocate per frame. Valid until the next call.
  const MatrixFloat& SpectrumRow() const { return magnitude_; }
  const MatrixFloat& AngleRow() const { return angle_; }
  const MatrixFloat& RealRow() const { return spectrum_processor_.Real(); }
  const MatrixFloat& ImagRow() const { return spectrum_processor_.Imag(); }
  // The log-mel values of the last frame, without a copy.
  const MatrixFloat& Output() const { return output_; }

  bool InverseFrames(const MatrixFloat& a, const MatrixFloat& b, float* out, int out_len,
                     int num_frames, int num_bins, int frame_index) {
    return spectrum_processor_.InverseFrames(a, b, out, out_len, num_frames, num_bins,
                                             frame_index);
  }

  bool InverseFrameFixedOverlap(const float* magnitude, const float* phase, float* out,
                                int num_bins, bool not_first) {
    return spectrum_processor_.InverseFrameFixedOverlap(magnitude, phase, out, num_bins,
                                                        not_first);
  }

  const MelConfig& config() const { return config_; }
  const SpectrumProcessor& spectrum_processor() const { return spectrum_processor_; }

 private:
  void Square(MatrixFloat& m) const;

  SpectrumProcessor spectrum_processor_;
  MelSpectrum mel_spectrum_;
  MatrixFloat magnitude_;
  MatrixFloat angle_;
  // One frame's magnitudes or powers, Process's scratch.
  std::vector<float> row_;
  const MelConfig config_;
};

}  // namespace kivo
