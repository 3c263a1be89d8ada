/*
 * Computes mel features by two routes that share the spectrum processor, the mel bank and the
 * scaling settings. Process visits the spectra of a whole signal in stretches, applies the bank to
 * each frame and then scales the finished matrix. ProcessOneFrame runs a single frame through the
 * processor and keeps its magnitudes and phases for the getters. Both leave their result in
 * output_, so each call replaces the result of the one before.
 */
#include "kivo_engine/src/audio/mel_feature.h"

#include <algorithm>
#include <cmath>

#include "kivo_engine/src/audio/real_fft.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {

MelFeature::MelFeature(int fft_len, int frame_shift, int window_len, int pad_type,
                       int window_type, int mel_dim, float max_value, float alpha, float beta,
                       double epsilon, float fmin, float fmax, int sample_rate, bool duplicate,
                       int mel_bank_mode, bool norm, bool hz_domain, bool clamp, bool mel_use_log,
                       bool inverse_real_imag)
    : FeatureExtractor(fft_len, frame_shift, window_len, pad_type, window_type, sample_rate),
      spectrum_processor_(fft_len, frame_shift, window_len, pad_type, window_type,
                          inverse_real_imag, nullptr),
      mel_spectrum_(sample_rate, fft_len, frame_shift, window_len, pad_type, window_type, mel_dim,
                    fmin, fmax, mel_bank_mode, norm, hz_domain, 0),
      config_(mel_dim, max_value, alpha, beta, epsilon, fmin, fmax, duplicate, mel_bank_mode,
              norm, hz_domain, clamp, mel_use_log) {}

// The last argument leaves inverse_real_imag off, so this form cannot turn it on.
MelFeature::MelFeature(int fft_len, int frame_shift, int window_len, int pad_type,
                       int window_type, int sample_rate, const MelConfig& c)
    : MelFeature(fft_len, frame_shift, window_len, pad_type, window_type, c.mel_dim, c.max_value,
                 c.alpha, c.beta, c.epsilon, c.fmin, c.fmax, sample_rate, c.duplicate,
                 c.mel_bank_mode, c.norm, c.hz_domain, c.clamp, c.mel_use_log, false) {}

// magnitude_ and angle_ are not cleared here; Process releases magnitude_ itself.
void MelFeature::Reset() {
  spectrum_processor_.Reset();
  mel_spectrum_.Reset();
  FeatureExtractor::Reset();
}

// Turns magnitudes into powers in place, 3 into 9, so it must run once per spectrum.
void MelFeature::Square(MatrixFloat& m) const {
  for (int64_t c = 0; c < m.NumCols(); ++c) {
    float* column = m.ColumnPtr(c);
    for (int64_t r = 0; r < m.NumRows(); ++r) column[r] *= column[r];
  }
}

void MelFeature::Process(const float* samples, int num_samples) {
  Reset();
  magnitude_.Release();
  num_frames_ = 0;
  feature_dim_ = config_.mel_dim;
  // A stretch of frames at a time, each frame's bins read where the
  // transform left them, so that no spectrum matrix is ever made: each
  // frame's mel values depend on its own spectrum only.
  Spectrum& spectrum = spectrum_processor_.spectrum();
  const int frames = spectrum.NumFrames(num_samples);
  const int bins = spectrum.NumBins();
  // Checked before any frame is visited, because ApplyToRow does no checks and would read row_ by
  // the bank's own bin ranges.
  if (frames > 0 && (!mel_spectrum_.valid() || bins != mel_spectrum_.bank().Weights().NumRows())) {
    // The bank says what is wrong with the spectra it would be given.
    MatrixFloat probe(1, bins);
    mel_spectrum_.Compute(probe);
    Reset();
    return;
  }
  // Built apart from output_, so a refusal midway leaves no half-filled result behind.
  MatrixFloat mel;
  if (frames > 0) mel.Resize(frames, config_.mel_dim);
  row_.resize(static_cast<size_t>(bins));
  const bool power = config_.duplicate;
  // 5000 frames go as stretches of 2048, 2048 and 904.
  for (int first = 0; first < frames; first += kStretchFrames) {
    const int count = std::min(kStretchFrames, frames - first);
    const bool taken = spectrum.VisitFrames(
        samples, num_samples, first, count, [&](int k, const float* spectrum_bins) {
          // With power set the squares come straight from here, which matches the separate Square
          // step of ProcessOneFrame.
          RealFft::MagnitudesOfBins(spectrum_bins, bins, row_.data(), power);
          // k counts from the start of the stretch, hence first + k. The stride makes ApplyToRow
          // step from column to column, so the bands land along one row.
          mel_spectrum_.ApplyToRow(row_.data(), mel.ElementPtr(first + k, 0), mel.Stride());
        });
    // Input the spectrum refuses gives no frames at all.
    if (!taken) {
      Reset();
      return;
    }
  }
  // Reset empties the output and the counts, so it has to come before they are filled in.
  Reset();
  magnitude_.Release();
  num_frames_ = frames;
  feature_dim_ = config_.mel_dim;
  output_ = std::move(mel);
  if (!config_.mel_use_log) return;
  const double epsilon = config_.epsilon;
  // In float, as the values are: the sum, the logarithm and the scaling
  // each rounded once.
  const float epsilon_float = static_cast<float>(epsilon);
  for (int64_t c = 0; c < output_.NumCols(); ++c) {
    float* column = output_.ColumnPtr(c);
    for (int64_t r = 0; r < output_.NumRows(); ++r) {
      float x = column[r];
      // Despite its name max_value is a lower limit: with 0.01, an energy of 0.002 becomes 0.01
      // and 0.5 stays. Zero or less turns it off.
      if (config_.max_value > 0.0f) x = std::fmax(x, config_.max_value);
      if (config_.clamp) {
        // Compared in double, so epsilon is not rounded before the comparison. A NaN passes
        // through std::max in this argument order.
        x = static_cast<float>(std::max(static_cast<double>(x), epsilon));
        x = config_.alpha * std::log(config_.beta * x);
      } else {
        x = config_.alpha * std::log(config_.beta * (x + epsilon_float));
      }
      column[r] = x;
    }
  }
}

void MelFeature::ProcessOneFrame(const float* frame, bool to_db) {
  // Must come before ProcessFrames, which has to keep the real and imaginary parts for
  // ComputeAngle to have something to work on.
  spectrum_processor_.SetRealMagNeeded();
  spectrum_processor_.ProcessFrames(frame, 1);
  // A copy, because the squaring below changes it in place and the processor's own output should
  // keep the plain magnitudes.
  CopyInto(magnitude_, spectrum_processor_.Output());
  CopyInto(angle_, spectrum_processor_.ComputeAngle());
  if (config_.duplicate) Square(magnitude_);
  mel_spectrum_.ComputeFrame(magnitude_);
  num_frames_ = 1;
  feature_dim_ = config_.mel_dim;
  CopyInto(output_, mel_spectrum_.Output());
  const double epsilon = config_.epsilon;
  // In float, as the values are: the sum, the logarithm and the scaling
  // each rounded once.
  const float epsilon_float = static_cast<float>(epsilon);
  for (int64_t c = 0; c < output_.NumCols(); ++c) {
    float* column = output_.ColumnPtr(c);
    for (int64_t r = 0; r < output_.NumRows(); ++r) {
      float x = column[r];
      if (config_.max_value > 0.0f) x = std::fmax(x, config_.max_value);
      if (to_db) {
        // Unlike std::max in the next branch, fmax replaces a NaN with epsilon. With alpha 10 and
        // beta 1, an energy of 0.001 above epsilon gives -30.
        x = static_cast<float>(std::fmax(static_cast<double>(x), epsilon));
        x = config_.alpha * std::log10(config_.beta * x);
      } else if (config_.clamp) {
        x = static_cast<float>(std::max(static_cast<double>(x), epsilon));
        x = config_.alpha * std::log(config_.beta * x);
      } else {
        x = config_.alpha * std::log(config_.beta * (x + epsilon_float));
      }
      column[r] = x;
    }
  }
}

MatrixFloat MelFeature::GetAngle() const {
  if (!spectrum_processor_.KeepsParts()) {
    KIVO_LOG(kLogInfo) << "You should call SetRealMagNeeded before ProcessOneFrame for angle data.\n";
    return MatrixFloat();
  }
  return angle_.Clone();
}

MatrixFloat MelFeature::GetReal() const {
  MatrixFloat out;
  spectrum_processor_.GetRealPart(out);
  return out;
}

MatrixFloat MelFeature::GetImag() const {
  MatrixFloat out;
  spectrum_processor_.GetImagPart(out);
  return out;
}

}  // namespace kivo
