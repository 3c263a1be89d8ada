#include "kivo_engine/src/audio/mfcc.h"

#include <algorithm>
#include <cmath>

#include "common_util/finite_samples.h"
#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kFloatEpsilon = 1.1920929e-07f;
constexpr float kTopDb = 80.0f;
constexpr double kLifter = 22.0;

}  // namespace

MFCC::MFCC(int sample_rate, int fft_len, int frame_shift, int window_len, int window_type,
           int pad_type, int mel_dim, int num_coefficients, bool dct_ortho, float fmin, float fmax,
           int mel_bank_mode, bool norm, const FrameOptions* options, bool hz_domain)
    : FeatureExtractor(fft_len, frame_shift, window_len, pad_type, window_type, sample_rate),
      spectrum_processor_(fft_len, frame_shift, window_len, pad_type, window_type, false, options),
      mel_spectrum_(sample_rate,
                    options != nullptr ? 2 * (spectrum_processor_.NumBins() - 1) : fft_len,
                    frame_shift, window_len, pad_type, window_type, mel_dim, fmin, fmax,
                    mel_bank_mode, norm, hz_domain, 0),
      mel_dim_(mel_dim),
      dct_ortho_(dct_ortho),
      kaldi_style_(options != nullptr) {
  feature_dim_ = num_coefficients;
  const int bins = spectrum_processor_.NumBins();
  valid_ = spectrum_processor_.spectrum().valid() && mel_spectrum_.bank().valid() && mel_dim > 0 &&
           num_coefficients >= 1 && num_coefficients <= mel_dim &&
           (!kaldi_style_ || num_coefficients <= bins);
  if (!valid_) return;
  const int n_bands = mel_dim, kept = num_coefficients;
  cos_.resize(static_cast<size_t>(n_bands) * kept);
  for (int n = 0; n < n_bands; ++n) {
    for (int k = 0; k < kept; ++k) {
      cos_[static_cast<size_t>(n) * kept + k] =
          static_cast<float>(std::cos(k * (n + 0.5) * kPi / n_bands));
    }
  }
  scale_.assign(static_cast<size_t>(kept), 1.0);
  if (dct_ortho_) {
    scale_[0] = 2.0 * std::sqrt(1.0 / (4.0 * n_bands));
    for (int k = 1; k < kept; ++k) scale_[k] = 2.0 * std::sqrt(1.0 / (2.0 * n_bands));
  }
  lifter_.assign(static_cast<size_t>(kept), 1.0f);
  if (kaldi_style_) {
    for (int k = 0; k < kept; ++k) {
      lifter_[k] = static_cast<float>(1.0 + 0.5 * kLifter * std::sin(kPi * k / kLifter));
    }
  }
}

void MFCC::Process(const float* samples, int num_samples) {
  Reset();
  num_frames_ = 0;
  if (!valid_) {
    KIVO_LOG(kLogError) << "MFCC: unusable settings (fft_len " << fft_len_ << ", mel_dim "
                        << mel_dim_ << ", coefficients " << feature_dim_ << ").\n";
    return;
  }
  if (samples == nullptr || num_samples <= 0) return;
  samples_.resize(static_cast<size_t>(num_samples));
  kivocore::copyFiniteSamples({samples, static_cast<size_t>(num_samples)},
                              {samples_.data(), samples_.size()});

  // The mel energies a stretch of frames at a time, so that the whole
  // signal's spectrum is never held: each frame's depend on its own
  // spectrum only.
  const int frames = spectrum_processor_.NumFrames(num_samples);
  if (frames <= 0) return;
  MatrixFloat mel(frames, mel_dim_);
  MatrixFloat power;
  for (int first = 0; first < frames; first += kStretchFrames) {
    const int count = std::min(kStretchFrames, frames - first);
    if (kaldi_style_) {
      spectrum_processor_.ProcessFrames(
          samples_.data() + static_cast<int64_t>(first) * frame_shift_, count);
    } else {
      spectrum_processor_.ProcessFrameRange(samples_.data(), num_samples, first, count);
    }
    CopyInto(power, spectrum_processor_.Output());
    for (int64_t c = 0; c < power.NumCols(); ++c) {
      float* column = power.ColumnPtr(c);
      for (int64_t r = 0; r < power.NumRows(); ++r) column[r] *= column[r];
    }
    mel_spectrum_.Compute(power);
    const MatrixFloat& part = mel_spectrum_.Output();
    if (part.NumRows() != count || part.NumCols() != mel_dim_) return;
    for (int64_t c = 0; c < part.NumCols(); ++c) {
      std::copy_n(part.ColumnPtr(c), count, mel.ColumnPtr(c) + first);
    }
  }
  spectrum_processor_.Reset();

  const int n_bands = mel_dim_, kept = feature_dim_;
  log_mel_.resize(static_cast<size_t>(frames) * n_bands);
  mel.WriteToBuffer(log_mel_.data());
  if (kaldi_style_) {
    for (float& v : log_mel_) v = std::log(std::max(v, kFloatEpsilon));
  } else {
    PowerToDb(log_mel_.data(), log_mel_.data(), frames, n_bands, kTopDb, 1.0f);
  }

  output_ = MatrixFloat(frames, kept);
  std::vector<double> sums(static_cast<size_t>(kept));
  for (int r = 0; r < frames; ++r) {
    const float* x = log_mel_.data() + static_cast<size_t>(r) * n_bands;
    std::fill(sums.begin(), sums.end(), 0.0);
    for (int n = 0; n < n_bands; ++n) {
      const double xn = x[n];
      const float* row = cos_.data() + static_cast<size_t>(n) * kept;
      for (int k = 0; k < kept; ++k) sums[k] += row[k] * xn;
    }
    for (int k = 0; k < kept; ++k) {
      output_.At(r, k) = static_cast<float>(sums[k] * scale_[k]) * lifter_[k];
    }
  }
  num_frames_ = frames;
}

}  // namespace kivo
