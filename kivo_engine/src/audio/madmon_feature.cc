/*
 * Turns magnitude spectra into rows of log band levels followed by the rise of each level over
 * time. Process and Compute handle a whole signal at once and read earlier levels straight from
 * the output. ProcessFrames and ComputeStretch work piecewise: they share history_ and
 * frame_counter_, so their calls must come in time order, with Reset between signals. Compute
 * resets first, so it also ends a stream in progress.
 */
#include "kivo_engine/src/audio/madmon_feature.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

// Compute passes the size implied by the spectrogram, not fft_len_, so its reach back can differ
// from diff_frames_.
int DiffFramesFor(int frame_size) { return frame_size == 4096 ? 2 : 1; }

// The added 1 maps silence to 0 instead of minus infinity: 0 gives 0, 9 gives 1, 99 gives 2.
float LogCompress(float value) {
  return static_cast<float>(std::log10(static_cast<double>(value) + 1.0));
}

}  // namespace

// The initialisers build on each other: the bank gives num_bands_, which with diff_frames_ sizes
// history_, so the members must stay declared in this order. Without a bank NumBands is -1, and
// the maximum turns that into a history of no columns.
MadmomFeatureExtractor::MadmomFeatureExtractor(int fft_len, int frame_shift, int window_len,
                                               int pad_type, int window_type)
    : FeatureExtractor(fft_len, frame_shift, window_len, pad_type, window_type, 16000),
      spectrum_processor_(fft_len, frame_shift, window_len, pad_type, window_type),
      front_end_(fft_len),
      num_bands_(std::max(front_end_.NumBands(), 0)),
      diff_frames_(DiffFramesFor(fft_len)),
      history_(diff_frames_, num_bands_) {}

void MadmomFeatureExtractor::Reset() {
  FeatureExtractor::Reset();
  frame_counter_ = 0;
  ZeroShape(history_, diff_frames_, num_bands_);
}

void MadmomFeatureExtractor::Process(const float* samples, int num_samples) {
  const std::clock_t start = std::clock();
  spectrum_processor_.Process(samples, num_samples);
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  KIVO_LOG(kLogInfo) << "  stft: " << seconds << "\n";
  Compute(spectrum_processor_.Output());
}

void MadmomFeatureExtractor::Compute(const MatrixFloat& spectrogram) {
  Reset();
  const int frames = static_cast<int>(spectrogram.NumRows());
  const int bins = static_cast<int>(spectrogram.NumCols());
  num_frames_ = 0;
  feature_dim_ = 0;
  if (frames == 0 || bins < 2) return;
  // Inverts bins = size / 2 + 1: 1025 bins mean a frame size of 2048. The check above keeps this
  // at 2 or more.
  const int frame_size = 2 * bins - 2;
  const LogFilterbankFrontEnd front_end(frame_size);
  MatrixFloat x;
  if (!front_end.Apply(spectrogram, MatrixFloat(), x)) return;
  const int bands = static_cast<int>(x.NumCols());
  output_.Resize(frames, 2 * bands);
  num_frames_ = frames;
  feature_dim_ = 2 * bands;
  const int d = DiffFramesFor(frame_size);
  for (int b = 0; b < bands; ++b) {
    const float* in = x.ColumnPtr(b);
    float* level = output_.ColumnPtr(b);
    float* diff = output_.ColumnPtr(bands + b);
    for (int f = 0; f < frames; ++f) level[f] = LogCompress(in[f]);
    // Falls are cut to 0: levels 0.5 then 0.8 give 0.3, the reverse gives 0. The first d rows have
    // no earlier level and are not written here.
    for (int f = d; f < frames; ++f) diff[f] = std::max(level[f] - level[f - d], 0.0f);
  }
}

void MadmomFeatureExtractor::ProcessFrames(const float* signal, int num_frames) {
  if (num_frames <= 0 || signal == nullptr) return;
  spectrum_processor_.ProcessFrames(signal, num_frames);
  // Refused input returns before the output, the history or the counter is touched, so the stream
  // can go on with the next call.
  if (spectrum_processor_.NumFrames() != num_frames ||
      !front_end_.Apply(spectrum_processor_.Output(), MatrixFloat(), bands_)) {
    return;
  }
  const int bands = num_bands_;
  if (output_.NumRows() < num_frames || output_.NumCols() != 2 * bands) {
    // The first call after a reset, or one of more frames than the first.
    output_.Resize(num_frames, 2 * bands);
    num_frames_ = num_frames;
    feature_dim_ = 2 * bands;
  }
  for (int f = 0; f < num_frames; ++f) {
    // Taken once per frame, and the counter moves only after the band loop, so that all bands of a
    // frame agree.
    const bool differs = frame_counter_ >= diff_frames_;
    for (int b = 0; b < bands; ++b) {
      float x = LogCompress(bands_.At(f, b));
      // A frame spoilt by non-finite samples must not spoil the next ones.
      if (!std::isfinite(x)) x = 0.0f;
      output_.At(f, b) = x;
      float* past = history_.ColumnPtr(b);
      // past[0] is the level diff_frames_ back and must be read before the shift. With two frames
      // held as {a, b} and a new level c, the difference is c - a and the history becomes {b, c}.
      output_.At(f, bands + b) = differs ? std::max(x - past[0], 0.0f) : 0.0f;
      for (int k = 0; k + 1 < diff_frames_; ++k) past[k] = past[k + 1];
      past[diff_frames_ - 1] = x;
    }
    // Stopping at diff_frames_ keeps the counter from overflowing on an endless stream.
    if (frame_counter_ < diff_frames_) ++frame_counter_;
  }
}

void MadmomFeatureExtractor::ComputeStretch(const MatrixFloat& spectrogram) {
  const int frames = static_cast<int>(spectrogram.NumRows());
  const int bins = static_cast<int>(spectrogram.NumCols());
  num_frames_ = 0;
  feature_dim_ = 0;
  // front_end_ holds the bank for fft_len_ alone, so other widths are turned away here. The
  // history is left as it was.
  if (frames == 0 || bins < 2 || 2 * bins - 2 != fft_len_ ||
      !front_end_.Apply(spectrogram, MatrixFloat(), bands_)) {
    output_.Release();
    return;
  }
  const int bands = static_cast<int>(bands_.NumCols());
  // The zeros matter: the loop below skips the difference columns while there is no level far
  // enough back.
  ZeroShape(output_, frames, 2 * bands);
  num_frames_ = frames;
  feature_dim_ = 2 * bands;
  if (bands == 0) return;
  // As Compute: levels, and their rise over the level diff_frames before,
  // which the history holds across stretches (no difference for the first
  // frames of the signal).
  for (int f = 0; f < frames; ++f) {
    const bool differs = frame_counter_ >= diff_frames_;
    for (int b = 0; b < bands; ++b) {
      const float x = LogCompress(bands_.At(f, b));
      output_.At(f, b) = x;
      float* past = history_.ColumnPtr(b);
      if (differs) output_.At(f, bands + b) = std::max(x - past[0], 0.0f);
      for (int k = 0; k + 1 < diff_frames_; ++k) past[k] = past[k + 1];
      past[diff_frames_ - 1] = x;
    }
    if (frame_counter_ < diff_frames_) ++frame_counter_;
  }
}

}  // namespace kivo
