// The short-time Fourier transform of the feature front ends: pads and
// frames a signal, windows each frame, and writes magnitudes and real and
// imaginary parts (one row per frame, one column per bin); turns such
// matrices back into a signal by weighted overlap-add.
//
// Plain mode frames fft_len samples every frame_shift after padding by
// pad_type. Frame-options mode (a FrameOptions record given) takes
// unpadded fft_len-sample frames, dithers, removes the mean and
// pre-emphasises each, and transforms it zero-padded to the window length
// rounded up to a power of two.
#pragma once

#include <memory>
#include <vector>

#include "kivo_engine/src/audio/real_fft.h"
#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {

// Window codes.
constexpr int kWindowHann = 0;          // symmetric, over window_len
constexpr int kWindowPeriodicHann = 1;  // over window_len
constexpr int kWindowHamming = 2;       // symmetric, over fft_len
constexpr int kWindowSqrtHann = 3;      // over window_len
constexpr int kWindowPowHann = 4;       // symmetric Hann^0.85, over fft_len
constexpr int kWindowRect = 5;          // over window_len

// Pad codes of plain mode.
constexpr int kPadCenterZeros = 0;   // fft_len / 2 zeros each side, n / hop + 1 frames
constexpr int kPadCenterReflect = 1; // mirrored margins, n / hop + 1 frames
constexpr int kPadNone = 2;          // (n - fft_len) / hop + 1 frames
constexpr int kPadTail = 3;          // zeros behind, ceil(n / hop) frames

// Kaldi-style per-frame preprocessing.
struct FrameOptions {
  FrameOptions() = default;
  FrameOptions(float dither, float preemph_coeff, bool remove_dc_offset, int window_type,
               float unused = 0.0f)
      : dither(dither), preemph_coeff(preemph_coeff), remove_dc_offset(remove_dc_offset),
        window_type(window_type), unused(unused) {}

  float dither = 0.0f;         // standard deviation of the added noise
  float preemph_coeff = 0.0f;  // applied when 0 < value <= 1
  bool remove_dc_offset = false;
  int window_type = kWindowPowHann;  // replaces the constructor's window type
  float unused = 0.0f;
};

class Spectrum {
 public:
  // window_len 0 means fft_len. Settings that could never frame (fft_len
  // not even and positive, frame_shift not positive, a window longer than
  // the frame, in frame-options mode a transform that cannot hold the frame
  // or a window that cannot fit it) are refused with a log line: the
  // object then yields no frames. An unknown window code logs a WARNING
  // and leaves the window all zero.
  Spectrum(int fft_len, int frame_shift, int window_len, int pad_type, int window_type,
           const FrameOptions* options = nullptr);

  Spectrum(const Spectrum&) = delete;
  Spectrum& operator=(const Spectrum&) = delete;

  bool valid() const { return valid_; }
  int NumFrames(int num_samples) const;
  // n_fft / 2 + 1, n_fft being fft_len in plain mode and the rounded window
  // length in frame-options mode.
  int NumBins() const { return n_fft_ / 2 + 1; }
  int FftSize() const { return n_fft_; }
  int FftLen() const { return fft_len_; }
  int FrameShift() const { return frame_shift_; }
  int WindowLen() const { return window_len_; }
  const std::vector<double>& Window() const { return window_; }

  // The whole-signal STFT of at most num_frames frames into matrices of at
  // least that many rows and num_bins columns; an empty matrix is not
  // computed (real and imaginary parts only when both are non-empty).
  // false for an unknown pad type ("wrong pad type: " line), refused
  // settings or matrices too small.
  bool Forward(const float* samples, int num_samples, MatrixFloat& magnitude, MatrixFloat& real,
               MatrixFloat& imag, int num_frames, int num_bins);
  // Frames [first_frame, first_frame + num_frames) of what Forward gives for
  // the whole signal, the same values, padding only the samples those
  // frames read: a long signal can be taken a stretch of frames at a time.
  // Plain mode only; false also for frames the signal does not give.
  bool ForwardFrames(const float* samples, int num_samples, int first_frame, int num_frames,
                     MatrixFloat& magnitude, MatrixFloat& real, MatrixFloat& imag, int num_bins);
  // num_frames frames every frame_shift samples of an already padded signal.
  bool ComputeFrames(const float* padded_signal, MatrixFloat& magnitude, MatrixFloat& real,
                     MatrixFloat& imag, int num_bins, int num_frames);

  // The frames ForwardFrames takes (or, with frames_of_padded, num_frames
  // frames every frame_shift samples of a signal already padded, as
  // ComputeFrames takes them), each handed to visit(k, bins) in turn
  // without a matrix: k counts from 0 and bins holds the frame's NumBins()
  // bins as interleaved (re, im) pairs, valid during the call only. The
  // feature front ends read each frame's bins in place, where writing them
  // across a frames x bins matrix would cost a cache miss a bin. false as
  // ForwardFrames answers it.
  template <class Visit>
  bool VisitFrames(const float* samples, int num_samples, int first_frame, int num_frames,
                   Visit&& visit) {
    const float* padded = PadFrames(samples, num_samples, first_frame, num_frames);
    if (padded == nullptr) return false;
    for (int k = 0; k < num_frames; ++k) {
      visit(k, TransformFrame(padded + static_cast<int64_t>(k) * frame_shift_));
    }
    return true;
  }
  template <class Visit>
  bool VisitPaddedFrames(const float* padded_signal, int num_frames, Visit&& visit) {
    if (!valid_ || num_frames < 0 || (padded_signal == nullptr && num_frames > 0)) return false;
    for (int k = 0; k < num_frames; ++k) {
      visit(k, TransformFrame(padded_signal + static_cast<int64_t>(k) * frame_shift_));
    }
    return true;
  }

  // Overlap-adds frame frame_index of (a, b) into out (the frame's first
  // output sample). real_imag: real and imaginary parts, else magnitudes
  // and phases. single_row: the matrices hold only this frame. last_frame:
  // every position of the frame is final. The inverse needs n_fft equal to
  // fft_len; otherwise it refuses (false, out untouched).
  bool InverseFrame(const MatrixFloat& a, const MatrixFloat& b, int num_bins, float* out,
                    int frame_index, bool real_imag, bool single_row, bool last_frame);
  // out[0 .. out_len) from num_frames frames; frames that do not fit leave
  // their positions 0, and the last frame that fits is completed.
  bool InverseFrames(const MatrixFloat& a, const MatrixFloat& b, float* out, int out_len,
                     int num_frames, int num_bins, bool real_imag);

  // A single-frame inverse for hop = fft_len / 2 streams: overlap-adds the
  // frame into out[0 .. fft_len) and finishes out[0 .. hop), normalised by
  // the squared window of this frame and, when not_first, of the previous
  // one. Needs a plain-mode object.
  bool InverseFrameFixedOverlap(const float* magnitude, const float* phase, float* out,
                                int num_bins, bool not_first);

 private:
  bool SizesFit(const MatrixFloat& m, int rows, int cols) const;
  // The signal's samples that frames [first_frame, first_frame +
  // num_frames) read, padded as Forward pads the whole signal, in padded_;
  // null where ForwardFrames refuses.
  const float* PadFrames(const float* samples, int num_samples, int first_frame, int num_frames);
  // One frame transformed (in frame-options mode after its preprocessing):
  // the transform's interleaved bins.
  const float* TransformFrame(const float* frame);

  const int frame_shift_;
  int window_len_;
  const int pad_type_;
  const int fft_len_;
  int n_fft_ = 0;
  bool valid_ = true;
  std::vector<double> window_;      // fft_len values
  std::vector<double> window_sum_;  // inverse scratch, fft_len values
  std::unique_ptr<FrameOptions> frame_options_;
  std::unique_ptr<RealFft> fft_;
  std::vector<float> frame_;        // frame-options scratch, fft_len samples
  std::vector<float> padded_;       // padded-signal scratch, kept between calls
};

}  // namespace kivo
