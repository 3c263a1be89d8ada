/*
 * Wraps a Spectrum as a feature extractor whose output matrix holds magnitudes, with real and
 * imaginary parts kept beside it when real_mag_need_ is set. Each processing call shapes the
 * matrices first and then lets the Spectrum fill them, since an empty matrix tells it to skip that
 * result. Phases are not computed during processing but on request from the stored parts, so they
 * describe the latest processed signal. The inverse calls work on matrices the caller passes in,
 * not on the stored ones.
 */
#include "kivo_engine/src/audio/spectrum_processor.h"

#include <algorithm>
#include <cmath>

namespace kivo {

// The base class is built before the members, so the settings spectrum_ is created from are
// already in place.
SpectrumProcessor::SpectrumProcessor(int fft_len, int frame_shift, int window_len, int pad_type,
                                     int window_type, bool inverse_real_imag,
                                     const FrameOptions* options)
    : FeatureExtractor(fft_len, frame_shift, window_len, pad_type, window_type, 16000),
      inverse_real_imag_(inverse_real_imag),
      spectrum_(std::make_shared<Spectrum>(fft_len_, frame_shift_, window_len_, pad_type_,
                                           window_type_, options)) {}

void SpectrumProcessor::Reset() {
  real_.Release();
  imag_.Release();
  angle_.Release();
  FeatureExtractor::Reset();
}

// Reset comes first so that real_ and imag_ are empty when the parts are not wanted, and Forward
// then computes magnitudes alone.
void SpectrumProcessor::Process(const float* samples, int num_samples) {
  Reset();
  num_frames_ = spectrum_->NumFrames(num_samples);
  feature_dim_ = spectrum_->NumBins();
  output_.Resize(num_frames_, feature_dim_);
  if (real_mag_need_) {
    angle_.Resize(num_frames_, feature_dim_);
    real_.Resize(num_frames_, feature_dim_);
    imag_.Resize(num_frames_, feature_dim_);
  }
  if (!spectrum_->Forward(samples, num_samples, output_, real_, imag_, num_frames_,
                          feature_dim_)) {
    // No frames rather than rows of zeros that look like silence.
    Reset();
    num_frames_ = 0;
  }
}

// Shapes the matrices for the two frame-wise calls; a negative count becomes 0 and the bin count
// still comes from the Spectrum.
void SpectrumProcessor::ShapeOutputs(int num_frames) {
  num_frames_ = std::max(num_frames, 0);
  feature_dim_ = spectrum_->NumBins();
  ZeroShape(output_, num_frames_, feature_dim_);
  if (real_mag_need_) {
    ZeroShape(angle_, num_frames_, feature_dim_);
    ZeroShape(real_, num_frames_, feature_dim_);
    ZeroShape(imag_, num_frames_, feature_dim_);
  }
}

// signal must already be padded and hold (num_frames - 1) * frame_shift + fft_len samples. A null
// signal or refused settings give zero frames.
void SpectrumProcessor::ProcessFrames(const float* signal, int num_frames) {
  ShapeOutputs(spectrum_->valid() && signal != nullptr ? num_frames : 0);
  if (num_frames_ > 0) {
    spectrum_->ComputeFrames(signal, output_, real_, imag_, feature_dim_, num_frames_);
  }
}

void SpectrumProcessor::ProcessFrameRange(const float* samples, int num_samples, int first_frame,
                                          int num_frames) {
  ShapeOutputs(num_frames);
  // Passes the clamped num_frames_, so a negative request turns into an empty stretch, which
  // succeeds if first_frame is in range.
  if (!spectrum_->ForwardFrames(samples, num_samples, first_frame, num_frames_, output_, real_,
                                imag_, feature_dim_)) {
    Reset();
    num_frames_ = 0;
  }
}

MatrixFloat SpectrumProcessor::GetAngle() {
  if (!real_mag_need_) return MatrixFloat();
  return ComputeAngle().Clone();
}

// The reference is to angle_, which later processing or Reset changes; GetAngle returns a clone
// for callers that need to keep the phases.
const MatrixFloat& SpectrumProcessor::ComputeAngle() {
  if (!real_mag_need_) {
    angle_.Release();
    return angle_;
  }
  ZeroShape(angle_, static_cast<int>(real_.NumRows()), static_cast<int>(real_.NumCols()));
  for (int64_t c = 0; c < real_.NumCols(); ++c) {
    for (int64_t r = 0; r < real_.NumRows(); ++r) {
      // Phases lie in [-pi, pi]: real 0 with imaginary 1 gives pi / 2, and a bin of two zeros
      // gives 0.
      angle_.At(r, c) = std::atan2(imag_.At(r, c), real_.At(r, c));
    }
  }
  return angle_;
}

// When the parts are not kept, the answer is false and out stays as it was.
bool SpectrumProcessor::GetRealPart(MatrixFloat& out) const {
  if (real_mag_need_) out = real_.Clone();
  return real_mag_need_;
}

bool SpectrumProcessor::GetImagPart(MatrixFloat& out) const {
  if (real_mag_need_) out = imag_.Clone();
  return real_mag_need_;
}

bool SpectrumProcessor::InverseFrames(const MatrixFloat& a, const MatrixFloat& b, float* out,
                                      int out_len, int num_frames, int num_bins, int frame_index) {
  // -1 inverts the whole signal; any other index adds one frame, read from row 0 of the matrices,
  // at out. That frame is not closed as the last, so just its first hop samples are final.
  if (frame_index == -1) {
    return spectrum_->InverseFrames(a, b, out, out_len, num_frames, num_bins, inverse_real_imag_);
  }
  return spectrum_->InverseFrame(a, b, num_bins, out, frame_index, inverse_real_imag_, true, false);
}

void SpectrumProcessor::CopyOutputToBuffer(float* dst, int rows, int cols,
                                           bool column_major) const {
  if (dst == nullptr) return;
  if (rows == 0) rows = num_frames_;
  if (cols == 0) cols = feature_dim_;
  // The clamped sizes are also the strides, so dst is packed tightly even when more was asked for.
  // For 2 rows and 3 columns, element (0, 2) goes to 0 + 2 * 2 = 4 in column-major order and to 2
  // in row-major order.
  rows = static_cast<int>(std::min<int64_t>(rows, output_.NumRows()));
  cols = static_cast<int>(std::min<int64_t>(cols, output_.NumCols()));
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      dst[column_major ? i + rows * j : j + cols * i] = output_.At(i, j);
    }
  }
}

}  // namespace kivo
