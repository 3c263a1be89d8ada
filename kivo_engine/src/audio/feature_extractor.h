// The common base of the frame-based audio front ends: the framing settings
// they share and the matrix (one row per frame, one column per feature
// value) in which each leaves its latest result. Also the mel-feature
// settings record that models fill from their parameters.
#pragma once

#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {

class ParamParser;

class FeatureExtractor {
 public:
  // window_len 0 means fft_len.
  FeatureExtractor(int fft_len, int frame_shift, int window_len, int pad_type, int window_type,
                   int sample_rate);
  // "fft_len", "pad_type", "frame_shift", "window_len", "window_type" (all
  // 0 by default; a missing window_len stays 0) and "sample_rate" (16000).
  explicit FeatureExtractor(const ParamParser& params);
  virtual ~FeatureExtractor() = default;

  FeatureExtractor(const FeatureExtractor&) = delete;
  FeatureExtractor& operator=(const FeatureExtractor&) = delete;

  // Features of a sample buffer into the output; the base does nothing.
  virtual void Process(const float* samples, int num_samples);
  // Empties the output (num_frames and feature_dim keep their values).
  virtual void Reset();

  // A copy of the latest output in storage of its own: later processing
  // never changes it.
  MatrixFloat GetOutput() const { return output_.Clone(); }

  int FftLen() const { return fft_len_; }
  int FrameShift() const { return frame_shift_; }
  int WindowLen() const { return window_len_; }
  int PadType() const { return pad_type_; }
  int WindowType() const { return window_type_; }
  int SampleRate() const { return sample_rate_; }
  int NumFrames() const { return num_frames_; }
  int FeatureDim() const { return feature_dim_; }

 protected:
  // m becomes rows x cols of zeros, keeping its storage when the shape is
  // unchanged (the streaming paths then allocate nothing after their first
  // frame). Only for matrices whose storage no copy shares.
  static void ZeroShape(MatrixFloat& m, int rows, int cols);
  // dst becomes a copy of src in dst's own storage.
  static void CopyInto(MatrixFloat& dst, const MatrixFloat& src);

  int fft_len_ = 0;
  int frame_shift_ = 0;
  int window_len_ = 0;
  int pad_type_ = 0;
  int window_type_ = 0;
  int sample_rate_ = 16000;
  int num_frames_ = 0;
  int feature_dim_ = 0;
  MatrixFloat output_;
};

// Settings of the mel feature (filter bank and logarithmic scaling).
struct MelConfig {
  MelConfig() = default;
  MelConfig(int mel_dim, float max_value, float alpha, float beta, double epsilon, float fmin,
            float fmax, bool duplicate, int mel_bank_mode, bool norm, bool hz_domain, bool clamp,
            bool mel_use_log)
      : mel_dim(mel_dim), max_value(max_value), alpha(alpha), beta(beta), epsilon(epsilon),
        fmin(fmin), fmax(fmax), duplicate(duplicate), mel_bank_mode(mel_bank_mode), norm(norm),
        hz_domain(hz_domain), clamp(clamp), mel_use_log(mel_use_log) {}

  int mel_dim = 96;
  float max_value = -1.0f;  // > 0: a floor applied before the logarithm
  float alpha = 1.0f;       // multiplier of the logarithm
  float beta = 1.0f;        // multiplier inside the logarithm
  double epsilon = 1e-5;    // added before (or floor of) the logarithm
  float fmin = 0.0f;
  float fmax = 0.0f;        // below 1e-6: relative to half the sample rate
  bool duplicate = false;   // square magnitudes before the bank
  int mel_bank_mode = 0;    // 0 Slaney, 1 HTK base-10, 2 natural-log form
  bool norm = true;         // area-normalised triangles
  bool hz_domain = true;    // triangles linear in Hz (else in mel)
  bool clamp = false;       // floor form of the logarithm
  bool mel_use_log = true;
};

// Fills every field but mel_use_log from the parameters ("mel_dim",
// "max_value", "alpha", "beta", "epsilon", "fmin", "fmax", "duplicate",
// "mel_bank_mode", "norm", "hz_domain", "clamp"); a missing key gives the
// record's default above, whatever config held.
MelConfig& ReadMelConfig(MelConfig& config, const ParamParser& params);

}  // namespace kivo
