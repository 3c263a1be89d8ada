/*
 * Normalises each mel band by a smoothed running level of its own energy and then compresses the
 * result with a root. Whole signals go through Process or Compute, both ending in ComputeStretch;
 * single frames go through ProcessFrame. The two routes share the spectrum and mel stages but
 * carry separate smoother states with separate coefficients. Reset restarts both states, so a
 * Process or Compute call between streamed frames also restarts the streaming smoother.
 */
#include "kivo_engine/src/audio/pcen.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

constexpr float kTimeConstant = 0.4f;  // seconds
constexpr float kHop = 512.0f;         // of the time constant, whatever the frame shift
constexpr float kEps = 1e-6f;
constexpr float kGain = 0.98f;
constexpr float kBias = 2.0f;
constexpr float kPower = 0.5f;
// Whole-signal smoothing uses the coefficient of this rate whatever the sample rate; ProcessFrame
// uses b_ from the real one, so the two routes smooth alike only at 22050 Hz.
constexpr int kComputeRate = 22050;

// (eps + m)^-gain, through the logarithm of 1 + m / eps taken in double.
float Gain(float m) {
  // l + log(eps) equals log(eps + m). Silence (m = 0) gives the largest gain, about 7.6e5, rather
  // than a division by zero.
  const float quotient = m / kEps;
  const float l = static_cast<float>(std::log(1.0 + static_cast<double>(quotient)));
  return std::exp(-kGain * (l + std::log(kEps)));
}

// bias^power x ((1 + e x g / bias)^power - 1).
float Compress(float e, float g) {
  // Zero energy maps to 0. With energy 1 and gain 1 the result is sqrt(2) x (sqrt(1.5) - 1), about
  // 0.318.
  static const float kBiasPower = std::pow(kBias, kPower);
  return kBiasPower * (std::exp(kPower * std::log(1.0f + e * g / kBias)) - 1.0f);
}

}  // namespace

// The positive root of t^2 b^2 + b - 1 = 0, which lies between 0 and 1 for a positive rate; 22050
// Hz gives t = 17.23 and b = 0.056. A rate of 0 would divide zero by zero.
float PcenFeature::SmoothingCoefficient(int sample_rate) {
  const float t = kTimeConstant * static_cast<float>(sample_rate) / kHop;
  return (std::sqrt(1.0f + 4.0f * t * t) - 1.0f) / (2.0f * t * t);
}

PcenFeature::PcenFeature(int fft_len, int frame_shift, int window_len, int pad_type,
                         int window_type, int n_mels, int sample_rate)
    : FeatureExtractor(fft_len, frame_shift, window_len, pad_type, window_type, sample_rate),
      n_mels_(n_mels),
      spectrum_processor_(fft_len_, frame_shift_, window_len_, pad_type_, window_type_),
      mel_stage_(sample_rate, fft_len_, frame_shift_, window_len_, pad_type_, window_type_, n_mels,
                 0.0f, 0.0f, 0, true, true, 0),
      state_(static_cast<size_t>(n_mels > 0 ? n_mels : 0), 1.0f - SmoothingCoefficient(sample_rate)),
      stretch_state_(static_cast<size_t>(n_mels > 0 ? n_mels : 0),
                     1.0f - SmoothingCoefficient(kComputeRate)),
      b_(SmoothingCoefficient(sample_rate)) {}

void PcenFeature::Reset() {
  spectrum_frame_.Release();
  mel_frame_.Release();
  smoothed_frame_.Release();
  // The states hold (1 - b) times the last smoothed value, so this start acts as if that value had
  // been 1. Each state needs its own coefficient.
  std::fill(state_.begin(), state_.end(), 1.0f - b_);
  std::fill(stretch_state_.begin(), stretch_state_.end(),
            1.0f - SmoothingCoefficient(kComputeRate));
  FeatureExtractor::Reset();
}

void PcenFeature::Process(const float* samples, int num_samples) {
  if (pad_type_ < kPadCenterZeros || pad_type_ > kPadTail) {
    // The whole-signal transform says what is wrong with the pad type.
    spectrum_processor_.Process(samples, num_samples);
    Compute(spectrum_processor_.GetOutput());
    return;
  }
  Reset();
  num_frames_ = 0;
  feature_dim_ = n_mels_;
  const int frames = spectrum_processor_.NumFrames(num_samples);
  double seconds = 0.0;
  MatrixFloat whole;
  // Each stretch calls ComputeStretch, not Compute, whose Reset would restart the smoother at
  // every seam. One failed stretch discards the whole result.
  for (int first = 0; first < frames; first += kStretchFrames) {
    const int count = std::min(kStretchFrames, frames - first);
    const std::clock_t start = std::clock();
    spectrum_processor_.ProcessFrameRange(samples, num_samples, first, count);
    seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (spectrum_processor_.NumFrames() == count) ComputeStretch(spectrum_processor_.Output());
    if (spectrum_processor_.NumFrames() != count || output_.NumRows() != count) {
      whole.Release();
      break;
    }
    if (first == 0) whole.Resize(frames, n_mels_);
    for (int m = 0; m < n_mels_; ++m) {
      std::copy_n(output_.ColumnPtr(m), count, whole.ColumnPtr(m) + first);
    }
  }
  KIVO_LOG(kLogInfo) << "  stft: " << seconds << "\n";
  output_ = whole;
  // ComputeStretch left the last stretch's frame count here, so the total has to be set again.
  num_frames_ = whole.NumRows() > 0 ? frames : 0;
}

void PcenFeature::Compute(const MatrixFloat& spectrogram) {
  Reset();
  ComputeStretch(spectrogram);
}

void PcenFeature::ComputeStretch(const MatrixFloat& spectrogram) {
  num_frames_ = 0;
  feature_dim_ = n_mels_;
  mel_stage_.Compute(spectrogram);
  const MatrixFloat& e = mel_stage_.Output();
  const int frames = static_cast<int>(e.NumRows());
  if (frames == 0 || e.NumCols() != n_mels_) {
    output_.Release();
    return;
  }
  const float b = SmoothingCoefficient(kComputeRate);
  ZeroShape(output_, frames, n_mels_);
  for (int m = 0; m < n_mels_; ++m) {
    const float* energy = e.ColumnPtr(m);
    float* out = output_.ColumnPtr(m);
    float s = stretch_state_[static_cast<size_t>(m)];
    for (int f = 0; f < frames; ++f) {
      // Equal to b x energy + (1 - b) x the previous smoothed value; s carries the second term
      // from frame to frame and, through stretch_state_, from stretch to stretch.
      const float smoothed = b * energy[f] + s;
      s = (1.0f - b) * smoothed;
      out[f] = Compress(energy[f], Gain(smoothed));
    }
    stretch_state_[static_cast<size_t>(m)] = s;
  }
  num_frames_ = frames;
}

void PcenFeature::ProcessFrame(const float* frame) {
  num_frames_ = 1;
  feature_dim_ = n_mels_;
  spectrum_processor_.ProcessFrames(frame, 1);
  CopyInto(spectrum_frame_, spectrum_processor_.Output());
  mel_stage_.ComputeFrame(spectrum_frame_);
  // A failed frame returns before state_ is touched, so the next one continues from the last good
  // level.
  if (mel_stage_.Output().NumRows() != 1 || mel_stage_.Output().NumCols() != n_mels_) {
    output_.Release();
    num_frames_ = 0;
    return;
  }
  CopyInto(mel_frame_, mel_stage_.Output());
  ZeroShape(smoothed_frame_, 1, n_mels_);
  for (int m = 0; m < n_mels_; ++m) {
    float& s = smoothed_frame_.At(0, m);
    s = b_ * mel_frame_.At(0, m) + state_[static_cast<size_t>(m)];
    // A non-finite frame must not stay in the smoother.
    state_[static_cast<size_t>(m)] = std::isfinite(s) ? (1.0f - b_) * s : 1.0f - b_;
  }
  // Works in place: the smoothed levels turn into gains and the energies into output, which is why
  // state_ had to be updated in the loop before.
  for (int m = 0; m < n_mels_; ++m) {
    float& g = smoothed_frame_.At(0, m);
    g = Gain(g);
    float& e = mel_frame_.At(0, m);
    e = Compress(e, g);
  }
  CopyInto(output_, mel_frame_);
}

}  // namespace kivo
