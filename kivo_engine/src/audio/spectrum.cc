/*
 * Turns a signal into per-frame spectra and back by weighted overlap-add. The constructor settles
 * the transform length, window and validity; the forward calls then pad the signal into a shared
 * buffer and run TransformFrame at every hop. ForwardFrames pads just the stretch its frames read,
 * while Forward pads the whole signal in plain mode. The inverse calls add windowed frames into
 * the caller's buffer and divide by the summed squared window. Scratch buffers belong to the
 * object and are overwritten from call to call, so one object cannot serve two threads at once.
 */
#include "kivo_engine/src/audio/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kivo_engine/src/audio/frame_utils.h"
#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/window_functions.h"

namespace kivo {

namespace {

// Codes whose window spans window_len (the others span fft_len).
bool WindowSpansWindowLen(int code) {
  // For the remaining codes window_len has no influence on the window's shape, so the constructor
  // does not refuse them for a window_len longer than the frame.
  return code == kWindowHann || code == kWindowPeriodicHann || code == kWindowSqrtHann ||
         code == kWindowRect;
}

// The longest frame, as the mel filter bank's.
constexpr int kMaxFrameLen = 1 << 20;

}  // namespace

// window_len_ is initialised from the parameter fft_len because the member fft_len_ is declared
// later and has no value yet at that point. On an early return fft_ stays null, so code that
// reaches the transform must check valid_ first.
Spectrum::Spectrum(int fft_len, int frame_shift, int window_len, int pad_type, int window_type,
                   const FrameOptions* options)
    : frame_shift_(frame_shift),
      window_len_(window_len == 0 ? fft_len : window_len),
      pad_type_(pad_type),
      fft_len_(fft_len) {
  // A frame beyond the mel bank's largest is no audio frame: its window
  // and transform alone would ask for gigabytes.
  if (fft_len <= 0 || frame_shift <= 0 || window_len_ <= 0 || fft_len > kMaxFrameLen ||
      window_len_ > kMaxFrameLen) {
    KIVO_LOG(kLogError) << "Spectrum needs positive fft_len, frame_shift and window_len, the "
                        << "lengths at most " << kMaxFrameLen << " (" << fft_len << ", "
                        << frame_shift << ", " << window_len << ").\n";
    // Keeps NumBins() harmless on a refused object: an fft_len of -5 gives length 0 and 1 bin.
    n_fft_ = std::clamp(fft_len, 0, kMaxFrameLen);
    valid_ = false;
    return;
  }
  int code = window_type;
  if (options != nullptr) {
    frame_options_.reset(new FrameOptions(options->dither, options->preemph_coeff,
                                          options->remove_dc_offset, options->window_type, 0.0f));
    code = options->window_type;
    // The rounded length becomes the transform length. With fft_len 400 and window_len 400 it is
    // 512, giving 257 bins, and a Hamming window over the 400 samples is accepted where a Hann
    // window is not. With fft_len 512 and window_len 400 both lengths are 512 and either fits. The
    // limit checked above is itself a power of two, so rounding cannot pass it.
    window_len_ = RoundUpToNearestPowerOfTwo(window_len_);
    if (fft_len_ < window_len_) {
      KIVO_LOG(kLogInfo) << "Roundup window_len is larger than fft_len (" << window_len_ << " v.s "
                         << fft_len_ << ").\n";
      // A window of the rounded length cannot sit in the frame.
      if (WindowSpansWindowLen(code)) valid_ = false;
    } else if (fft_len_ > window_len_) {
      KIVO_LOG(kLogError) << "Roundup window_len is smaller than fft_len (" << window_len_
                          << " v.s " << fft_len_ << "): the transform cannot hold a frame.\n";
      valid_ = false;
    }
    n_fft_ = window_len_;
  } else {
    n_fft_ = fft_len_;
    if (WindowSpansWindowLen(code) && window_len_ > fft_len_) {
      KIVO_LOG(kLogError) << "window_len is larger than fft_len (" << window_len_ << " v.s "
                          << fft_len_ << ").\n";
      valid_ = false;
    }
  }
  if (!valid_) return;

  window_.assign(static_cast<size_t>(fft_len_), 0.0);
  window_sum_.assign(static_cast<size_t>(fft_len_), 0.0);
  double* w = window_.data();
  // Hamming and the power Hann take fft_len twice, in line with WindowSpansWindowLen; a code added
  // here needs its place there too.
  switch (code) {
    case kWindowHann: CenteredHannWindow(w, fft_len_, window_len_); break;
    case kWindowPeriodicHann: CenteredPeriodicHannWindow(w, fft_len_, window_len_); break;
    case kWindowHamming: HammingWindow(w, fft_len_, fft_len_); break;
    case kWindowSqrtHann: CenteredSqrtHannWindow(w, fft_len_, window_len_); break;
    case kWindowPowHann: PowHannWindow(w, fft_len_, fft_len_); break;
    case kWindowRect: CenteredRectWindow(w, fft_len_, window_len_); break;
    default: KIVO_LOG(kLogWarning) << "no support window type: " << code << "\n"; break;
  }
  fft_.reset(new RealFft(n_fft_, frame_options_ == nullptr));
  if (!fft_->valid()) {
    valid_ = false;
    return;
  }
  // TransformFrame preprocesses in this copy, so the caller's samples stay unchanged even though
  // frames overlap.
  if (frame_options_ != nullptr) frame_.assign(static_cast<size_t>(fft_len_), 0.0f);
}

// For 1000 samples, fft_len 400 and hop 160: frame-options mode and kPadNone give 600 / 160 + 1 =
// 4 frames, the centred modes 1000 / 160 + 1 = 7, and kPadTail ceil(6.25) = 7. An empty signal
// still gives one centred frame but no tail-padded one.
int Spectrum::NumFrames(int num_samples) const {
  if (!valid_ || num_samples < 0) return 0;
  const int hop = frame_shift_;
  if (frame_options_ != nullptr) {
    return num_samples < fft_len_ ? 0 : (num_samples - fft_len_) / hop + 1;
  }
  switch (pad_type_) {
    case kPadCenterZeros:
    case kPadCenterReflect: return num_samples / hop + 1;
    // Division truncates towards zero, so a signal short of a frame by less than one hop still
    // counts as one: 390 samples give -10 / 160 + 1 = 1. The zeros Forward puts behind the signal
    // complete that frame.
    case kPadNone: return std::max(0, (num_samples - fft_len_) / hop + 1);
    case kPadTail:
      return static_cast<int>(std::ceil(static_cast<double>(num_samples) / hop));
    default: return 0;
  }
}

// A matrix without rows means the result is not wanted, so it fits any size.
bool Spectrum::SizesFit(const MatrixFloat& m, int rows, int cols) const {
  return m.NumRows() == 0 || (m.NumRows() >= rows && m.NumCols() >= cols);
}

bool Spectrum::Forward(const float* samples, int num_samples, MatrixFloat& magnitude,
                       MatrixFloat& real, MatrixFloat& imag, int num_frames, int num_bins) {
  if (frame_options_ == nullptr && (pad_type_ < kPadCenterZeros || pad_type_ > kPadTail)) {
    KIVO_LOG(kLogInfo) << "wrong pad type: " << pad_type_ << ".\n";
    return false;
  }
  if (!valid_ || num_samples < 0 || (samples == nullptr && num_samples > 0)) return false;
  // Asking for more frames than the signal gives is no error: the count is cut and the surplus
  // rows are not written.
  const int frames = std::min(std::max(num_frames, 0), NumFrames(num_samples));
  if (frame_options_ != nullptr) {
    return ComputeFrames(samples, magnitude, real, imag, num_bins, frames);
  }
  // The length is worked out in 64 bits, since signal plus frame can exceed an int.
  const int64_t n = num_samples;
  int64_t total = 0;
  switch (pad_type_) {
    case kPadCenterZeros:
    case kPadCenterReflect:
    case kPadNone: total = n + fft_len_; break;
    // The last frame may reach past the signal: 7 frames of 400 at hop 160 need 6 * 160 + 400 =
    // 1360 values for 1000 samples. Taking at least n keeps the full copy below in bounds when
    // num_frames cuts the count.
    default: total = std::max<int64_t>(n, int64_t{frames - 1} * frame_shift_ + fft_len_); break;
  }
  padded_.assign(static_cast<size_t>(total), 0.0f);
  if (pad_type_ == kPadCenterZeros) {
    CenterPad(samples, padded_.data(), num_samples, static_cast<int>(total));
  } else if (pad_type_ == kPadCenterReflect) {
    ReflectPad(samples, padded_.data(), num_samples, static_cast<int>(total));
  } else if (n > 0) {
    std::memcpy(padded_.data(), samples, static_cast<size_t>(n) * sizeof(float));
  }
  return ComputeFrames(padded_.data(), magnitude, real, imag, num_bins, frames);
}

bool Spectrum::ForwardFrames(const float* samples, int num_samples, int first_frame, int num_frames,
                             MatrixFloat& magnitude, MatrixFloat& real, MatrixFloat& imag,
                             int num_bins) {
  // PadFrames answers null for zero frames, so an empty but valid request is settled here.
  // first_frame may equal the frame count, which lets a caller stepping through the signal end on
  // an empty stretch. ComputeFrames does not read the null pointer when there are no frames, but
  // still checks the matrices.
  if (num_frames == 0 && first_frame >= 0 && valid_ && frame_options_ == nullptr &&
      pad_type_ >= kPadCenterZeros && pad_type_ <= kPadTail && num_samples >= 0 &&
      (samples != nullptr || num_samples == 0) && first_frame <= NumFrames(num_samples)) {
    return ComputeFrames(nullptr, magnitude, real, imag, num_bins, 0);
  }
  const float* padded = PadFrames(samples, num_samples, first_frame, num_frames);
  if (padded == nullptr) return false;
  return ComputeFrames(padded, magnitude, real, imag, num_bins, num_frames);
}

const float* Spectrum::PadFrames(const float* samples, int num_samples, int first_frame,
                                 int num_frames) {
  if (frame_options_ != nullptr || pad_type_ < kPadCenterZeros || pad_type_ > kPadTail) {
    return nullptr;
  }
  // The sum is taken in 64 bits so that a large first_frame cannot wrap round and pass the test.
  if (!valid_ || num_samples < 0 || (samples == nullptr && num_samples > 0) || first_frame < 0 ||
      num_frames <= 0 || int64_t{first_frame} + num_frames > NumFrames(num_samples)) {
    return nullptr;
  }
  // As Forward lays the padded signal out: centred half a frame in, or at
  // the start with zeros behind.
  const int64_t n = num_samples;
  const bool centred = pad_type_ == kPadCenterZeros || pad_type_ == kPadCenterReflect;
  const int64_t left = centred ? fft_len_ / 2 : 0;
  // begin, from and to are positions in the imagined fully padded signal, where sample i sits at
  // left + i. With fft_len 400, hop 160 and 1000 samples, centred frames 1 and 2 span [160, 720):
  // left is 200, so 40 margin values come first, then 520 samples starting at samples[0].
  const int64_t begin = int64_t{first_frame} * frame_shift_;
  const int64_t length = int64_t{num_frames - 1} * frame_shift_ + fft_len_;
  // resize keeps old contents, so the two fills and the copy must between them cover every
  // position.
  padded_.resize(static_cast<size_t>(length));
  // The signal's own samples in the span, zeros or the mirrored margins
  // around them.
  const int64_t from = std::min(std::max<int64_t>(begin, left), begin + length);
  // Where the span lies wholly in a margin, from and to coincide and no sample is copied.
  const int64_t to = std::max(std::min<int64_t>(begin + length, left + n), from);
  std::fill(padded_.begin(), padded_.begin() + (from - begin), 0.0f);
  if (from < to) {
    std::memcpy(padded_.data() + (from - begin), samples + (from - left),
                static_cast<size_t>(to - from) * sizeof(float));
  }
  std::fill(padded_.begin() + (to - begin), padded_.end(), 0.0f);
  if (pad_type_ == kPadCenterReflect && n > 0) {
    // ReflectPad's period 2 (n - 1); a one-sample signal fills everything.
    const int64_t period = 2 * (n - 1);
    for (int64_t k = 0; k < length; ++k) {
      const int64_t i = begin + k - left;
      if (i >= 0 && i < n) continue;
      int64_t j = 0;
      // A single sample makes the period 0, and the remainder below would divide by it.
      if (n > 1) {
        // For 5 samples the period is 8. Position -2 leaves remainder -2, becomes 6, and folds to
        // 8 - 6 = 2; position 5 folds to 3. The edge sample is not repeated.
        j = i % period;
        if (j < 0) j += period;
        if (j >= n) j = period - j;
      }
      padded_[static_cast<size_t>(k)] = samples[j];
    }
  }
  return padded_.data();
}

// Callers must have checked valid_ and must use the returned bins before the next transform, which
// reuses the buffer. Preprocessing runs in a fixed order: dither, mean removal, pre-emphasis, then
// the window inside the transform.
const float* Spectrum::TransformFrame(const float* frame) {
  if (frame_options_ != nullptr) {
    std::memcpy(frame_.data(), frame, frame_.size() * sizeof(float));
    // The value Dither returns is used as the frame's sum, which saves a second pass for the mean.
    const float sum = Dither(frame_.data(), fft_len_, frame_options_->dither);
    if (frame_options_->remove_dc_offset) {
      const float mean = sum / static_cast<float>(fft_len_);
      for (float& x : frame_) x -= mean;
    }
    PreEmphasize(frame_.data(), fft_len_, frame_options_->preemph_coeff);
    // The transform can be longer than the frame here, for instance 512 against 400, so the number
    // of samples goes with it.
    fft_->Forward(frame_.data(), window_.data(), fft_len_);
  } else {
    fft_->Forward(frame, window_.data(), 0);
  }
  return fft_->Bins();
}

// padded_signal must hold (num_frames - 1) * frame_shift + fft_len samples; no length is passed to
// check this. num_bins 0 asks for all bins, and a larger count than the transform has is cut.
bool Spectrum::ComputeFrames(const float* padded_signal, MatrixFloat& magnitude, MatrixFloat& real,
                             MatrixFloat& imag, int num_bins, int num_frames) {
  if (!valid_ || num_frames < 0) return false;
  int bins = NumBins();
  if (num_bins != 0) bins = std::min(bins, num_bins);
  // With just one of the two part matrices given, neither is filled or checked for size.
  const bool want_parts = real.NumRows() != 0 && imag.NumRows() != 0;
  const bool want_magnitude = magnitude.NumRows() != 0;
  if (!SizesFit(magnitude, num_frames, 1) || (want_parts && (!SizesFit(real, num_frames, 1) ||
                                                             !SizesFit(imag, num_frames, 1)))) {
    return false;
  }
  for (int k = 0; k < num_frames; ++k) {
    TransformFrame(padded_signal + static_cast<int64_t>(k) * frame_shift_);
    if (want_parts) fft_->GetRealImag(real, imag, k, bins);
    if (want_magnitude) fft_->GetMagnitude(magnitude, k, bins);
  }
  return true;
}

bool Spectrum::InverseFrame(const MatrixFloat& a, const MatrixFloat& b, int num_bins, float* out,
                            int frame_index, bool real_imag, bool single_row, bool last_frame) {
  if (!valid_ || n_fft_ != fft_len_ || frame_index < 0 || out == nullptr) return false;
  const int n = n_fft_;
  const int hop = frame_shift_;
  // Positions before hop get no further frames, so their weight is final: the squared window
  // summed over this frame and the earlier ones covering them. For n 400, hop 160 and i 10 these
  // are window positions 10, 170 and 330, but only 10 and 170 at frame_index 1, where no older
  // frame exists. Later positions get 1 / n until their last contribution arrives, unless
  // last_frame closes the whole frame.
  for (int i = 0; i < n; ++i) {
    if (i < hop || last_frame) {
      double sum = 0.0;
      for (int64_t j = 0; j <= frame_index && i + j * hop < n; ++j) {
        const double w = window_[static_cast<size_t>(i + j * hop)];
        sum += w * w;
      }
      window_sum_[static_cast<size_t>(i)] = sum;
    } else {
      window_sum_[static_cast<size_t>(i)] = 1.0 / n;
    }
  }
  // A one-frame matrix is read at row 0, while frame_index above still decides how many earlier
  // frames overlap.
  return fft_->Inverse(a, b, num_bins, window_.data(), window_sum_.data(), n,
                       single_row ? 0 : frame_index, out, real_imag);
}

bool Spectrum::InverseFrames(const MatrixFloat& a, const MatrixFloat& b, float* out, int out_len,
                             int num_frames, int num_bins, bool real_imag) {
  if (out == nullptr || out_len < 0) return false;
  // Cleared before the validity test because frames are added to what out holds; a refused object
  // thus leaves zeros, not old data.
  std::fill(out, out + out_len, 0.0f);
  if (!valid_ || n_fft_ != fft_len_) return false;
  const int64_t rows = std::min(a.NumRows(), b.NumRows());
  const int64_t frames = std::min<int64_t>(std::max(num_frames, 0), rows);
  // Counts the frames that end within out_len. With n 400, hop 160 and out_len 1000 the ends are
  // 400, 560, 720 and 880, so four fit and positions 880 to 999 stay 0.
  int64_t fit = 0;
  while (fit < frames && n_fft_ + fit * frame_shift_ <= out_len) ++fit;
  // Frames must go in ascending order: each finishes its first hop positions, which relies on the
  // earlier frames being added already.
  for (int64_t i = 0; i < fit; ++i) {
    if (!InverseFrame(a, b, num_bins, out + i * frame_shift_, static_cast<int>(i), real_imag,
                      false, i == fit - 1)) {
      return false;
    }
  }
  return true;
}

bool Spectrum::InverseFrameFixedOverlap(const float* magnitude, const float* phase, float* out,
                                        int num_bins, bool not_first) {
  if (!valid_ || n_fft_ != fft_len_ || frame_options_ != nullptr || out == nullptr) return false;
  const int n = fft_len_;
  const int hop = std::min(frame_shift_, n);
  // Squared window, its second half raised by its first: the weight a
  // position gathers from two frames half a frame apart.
  for (int i = 0; i < n; ++i) window_sum_[static_cast<size_t>(i)] = window_[i] * window_[i];
  // In the example of n 400, entry 210 becomes w[210]² + w[10]², the weight of a point shared by
  // two frames 200 apart.
  for (int i = 0; i < n / 2; ++i) window_sum_[static_cast<size_t>(n / 2 + i)] += window_[i] * window_[i];
  // Runs before out is touched, so a failed transform leaves the caller's overlap intact.
  const float* time = fft_->InversePolar(magnitude, phase, num_bins);
  if (time == nullptr) return false;
  // Positions from hop on keep a raw sum after this call. The next call must find them at the
  // start of its out, either through a pointer advanced by hop or by moving them there.
  for (int i = 0; i < n; ++i) out[i] = static_cast<float>(out[i] + time[i] * window_[i]);
  for (int i = 0; i < hop; ++i) {
    // Position i of this frame was position i + hop of the previous one, where both weights are
    // stored; the first frame has its own weight alone. The cap keeps the index inside the window
    // when hop exceeds half a frame.
    const double norm = window_sum_[static_cast<size_t>(not_first ? std::min(i + hop, n - 1) : i)];
    // Where the window is practically zero, as at the start of a Hann window, the quotient would
    // blow up, so the sample becomes 0.
    out[i] = std::fabs(norm) > 1e-5 ? static_cast<float>(out[i] / norm / n) : 0.0f;
  }
  return true;
}

}  // namespace kivo
