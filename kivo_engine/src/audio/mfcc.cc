/*
 * Computes cepstral coefficients: power spectra, mel energies, a logarithm, then a cosine
 * transform of each frame. The constructor prepares the cosine, scale and lifter tables, and
 * Process runs the signal through them, keeping the energies of all frames in log_mel_ between the
 * two halves. Passing FrameOptions selects the Kaldi style, which changes the framing, the
 * logarithm and the liftering.
 */
#include "kivo_engine/src/audio/mfcc.h"

#include <algorithm>
#include <cmath>

#include "common_util/finite_samples.h"
#include "kivo_engine/src/audio/real_fft.h"
#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kFloatEpsilon = 1.1920929e-07f;
constexpr float kTopDb = 80.0f;
constexpr double kLifter = 22.0;

}  // namespace

// With options the FFT size is worked back from the processor's bins, 257 giving 512, so the
// processor has to be initialised before the mel stage.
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
  // A cosine transform of mel_dim values has no more than mel_dim independent coefficients, hence
  // the upper limit.
  valid_ = spectrum_processor_.spectrum().valid() && mel_spectrum_.bank().valid() && mel_dim > 0 &&
           num_coefficients >= 1 && num_coefficients <= mel_dim &&
           (!kaldi_style_ || num_coefficients <= bins);
  if (!valid_) return;
  const int n_bands = mel_dim, kept = num_coefficients;
  // One row per band with its kept cosines side by side, the order in which Process walks them.
  cos_.resize(static_cast<size_t>(n_bands) * kept);
  for (int n = 0; n < n_bands; ++n) {
    for (int k = 0; k < kept; ++k) {
      cos_[static_cast<size_t>(n) * kept + k] =
          static_cast<float>(std::cos(k * (n + 0.5) * kPi / n_bands));
    }
  }
  scale_.assign(static_cast<size_t>(kept), 1.0);
  if (dct_ortho_) {
    // Coefficient 0 needs its own factor for an orthonormal transform: with 64 bands it is 0.125,
    // the others about 0.177.
    scale_[0] = 2.0 * std::sqrt(1.0 / (4.0 * n_bands));
    for (int k = 1; k < kept; ++k) scale_[k] = 2.0 * std::sqrt(1.0 / (2.0 * n_bands));
  }
  lifter_.assign(static_cast<size_t>(kept), 1.0f);
  if (kaldi_style_) {
    for (int k = 0; k < kept; ++k) {
      // Raises the middle coefficients: the factor is 1 at k = 0 and peaks at 1 + 11 = 12 at k =
      // 11.
      lifter_[k] = static_cast<float>(1.0 + 0.5 * kLifter * std::sin(kPi * k / kLifter));
    }
  }
}

void MFCC::Process(const float* samples, int num_samples) {
  Reset();
  // Stays 0 until the last line, so every early return reports no frames.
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

  // The mel energies a stretch of frames at a time, each frame's bins read
  // where the transform left them, so that no spectrum matrix is ever made:
  // each frame's energies depend on its own spectrum only. They go to
  // log_mel_ a frame a row.
  Spectrum& spectrum = spectrum_processor_.spectrum();
  const int frames = spectrum.NumFrames(num_samples);
  if (frames <= 0) return;
  const int bins = spectrum.NumBins();
  if (bins != mel_spectrum_.bank().Weights().NumRows()) {
    // The bank says what is wrong with the spectra it would be given.
    MatrixFloat probe(1, bins);
    mel_spectrum_.Compute(probe);
    return;
  }
  const int n_bands = mel_dim_, kept = feature_dim_;
  // Widened before multiplying, so a long signal does not overflow int.
  log_mel_.resize(static_cast<size_t>(frames) * n_bands);
  row_.resize(static_cast<size_t>(bins));
  for (int first = 0; first < frames; first += kStretchFrames) {
    const int count = std::min(kStretchFrames, frames - first);
    // Captures first by reference, so the same callback writes to the right rows in each stretch.
    // Stride 1 keeps a frame's bands adjacent.
    const auto power = [&](int k, const float* spectrum_bins) {
      RealFft::MagnitudesOfBins(spectrum_bins, bins, row_.data(), true);
      mel_spectrum_.ApplyToRow(row_.data(),
                               log_mel_.data() + static_cast<size_t>(first + k) * n_bands, 1);
    };
    // The padded form is handed a pointer to the stretch's first sample, first x frame_shift_ in,
    // while the other takes the whole signal and the frame number.
    const bool taken =
        kaldi_style_
            ? spectrum.VisitPaddedFrames(
                  samples_.data() + static_cast<int64_t>(first) * frame_shift_, count, power)
            : spectrum.VisitFrames(samples_.data(), num_samples, first, count, power);
    if (!taken) return;
  }

  if (kaldi_style_) {
    // The floor keeps silence finite, at about -15.94.
    for (float& v : log_mel_) v = std::log(std::max(v, kFloatEpsilon));
  } else {
    // Given all frames in one call, so it has to wait until the last stretch is done.
    PowerToDb(log_mel_.data(), log_mel_.data(), frames, n_bands, kTopDb, 1.0f);
  }

  output_ = MatrixFloat(frames, kept);
  std::vector<double> sums(static_cast<size_t>(kept));
  for (int r = 0; r < frames; ++r) {
    const float* x = log_mel_.data() + static_cast<size_t>(r) * n_bands;
    // The sums are reused from frame to frame and must start at 0. They are kept in double and
    // rounded to float after scaling.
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
