/*
 * Converts between Hz and mel and builds the weight matrix of triangular filters, one column per
 * band. The constructor checks the settings and sizes the matrix, then Build places evenly spaced
 * mel points and weighs each bin against three neighbouring ones. Points and bin frequencies must
 * be in the same unit by then, Hz or mel.
 */
#include "kivo_engine/src/audio/mel_filter_bank.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {

namespace {

constexpr float kSlaneyHzPerMel = 66.666664f;  // the float nearest 200 / 3
constexpr float kSlaneyMinLogHz = 1000.0f;
constexpr int kMaxMelDim = 4096;
constexpr int kMaxFftLen = 1 << 20;

// The Slaney scale is linear below 1000 Hz, which is about 15 mel, and logarithmic above.
float SlaneyMinLogMel() { return kSlaneyMinLogHz / kSlaneyHzPerMel; }
// 27 mel span a factor of 6.4, so 6400 Hz lies at about 15 + 27 = 42 mel.
float SlaneyLogStep() { return static_cast<float>(std::log(6.4) / 27.0); }

}  // namespace

float HzToMel(float hz, int mel_bank_mode) {
  if (mel_bank_mode == 1) return static_cast<float>(2595.0 * std::log10(1.0 + hz / 700.0));
  if (mel_bank_mode == 2) return static_cast<float>(1127.0 * std::log(1.0 + hz / 700.0));
  if (hz >= kSlaneyMinLogHz) {
    return SlaneyMinLogMel() + std::log(hz / kSlaneyMinLogHz) / SlaneyLogStep();
  }
  return hz / kSlaneyHzPerMel;
}

float MelToHz(float mel, int mel_bank_mode) {
  if (mel_bank_mode == 1) return static_cast<float>(700.0 * (std::pow(10.0, mel / 2595.0) - 1.0));
  if (mel_bank_mode == 2) return static_cast<float>(700.0 * (std::exp(mel / 1127.0) - 1.0));
  if (mel >= SlaneyMinLogMel()) {
    return kSlaneyMinLogHz * std::exp(SlaneyLogStep() * (mel - SlaneyMinLogMel()));
  }
  return kSlaneyHzPerMel * mel;
}

// A negative fmax counts down from half the sample rate: -500 at 16000 Hz gives 7500.
MelFilterBank::MelFilterBank(int sample_rate, int fft_len, int mel_dim, float fmin, float fmax,
                             int mel_bank_mode, bool norm, bool hz_domain, int filter_mode)
    : mel_bank_mode_(mel_bank_mode),
      hz_domain_(hz_domain),
      norm_(norm),
      mel_dim_(mel_dim),
      fmin_(fmin),
      fmax_(fmax < 1e-6f ? fmax + static_cast<float>(sample_rate / 2) : fmax),
      sample_rate_(sample_rate),
      fft_len_(fft_len),
      filter_mode_(filter_mode) {
  if (sample_rate <= 0 || fft_len < 2 || fft_len % 2 != 0 || fft_len > kMaxFftLen ||
      mel_dim < 1 || mel_dim > kMaxMelDim) {
    KIVO_LOG(kLogError) << "MelFilterBank needs a positive sample_rate, an even fft_len up to "
                        << kMaxFftLen << " and 1 to " << kMaxMelDim << " bands (" << sample_rate
                        << ", " << fft_len << ", " << mel_dim << ").\n";
    return;
  }
  // valid() looks at the row count, so sizing the matrix is what marks the bank as usable.
  weights_.Resize(fft_len / 2 + 1, mel_dim);
  Build();
}

void MelFilterBank::Build() {
  const int bins = fft_len_ / 2 + 1;
  const int bands = mel_dim_;
  // Reached when a negative fmax cancels half the sample rate exactly, such as -8000 at 16000 Hz;
  // it then means the full 8000.
  if (fmax_ == 0.0f) fmax_ = static_cast<float>(sample_rate_ / 2);
  std::vector<float> freq(static_cast<size_t>(bins));
  // At 16000 Hz with an fft_len of 512 there are 257 bins, 8000 / 256 = 31.25 Hz apart.
  const float bin_hz = static_cast<float>(sample_rate_ / 2.0 / (bins - 1));
  for (int j = 0; j < bins; ++j) freq[j] = static_cast<float>(j) * bin_hz;

  const float lo = HzToMel(fmin_);
  const float hi = HzToMel(fmax_);
  // Two points more than bands: band m rises from point m, peaks at m + 1 and ends at m + 2, so
  // neighbours overlap.
  std::vector<float> pts(static_cast<size_t>(bands + 2));
  const float step = (hi - lo) / static_cast<float>(bands + 1);
  for (int i = 0; i < bands + 2; ++i) pts[i] = lo + step * static_cast<float>(i);
  if (hz_domain_) {
    for (float& p : pts) p = MelToHz(p);
  } else {
    for (float& f : freq) f = HzToMel(f);
  }

  for (int m = 0; m < bands; ++m) {
    const float left = pts[m + 1] - pts[m];
    const float right = pts[m + 2] - pts[m + 1];
    // A triangle of base w and height 2 / w has area 1, measured in the unit of the points.
    const float area = norm_ ? 2.0f / (pts[m + 2] - pts[m]) : 1.0f;
    float* column = weights_.ColumnPtr(m);
    for (int j = 0; j < bins; ++j) {
      float weight;
      if (filter_mode_ == 1) {
        const float r = (pts[m + 1] - freq[j]) / left;
        weight = std::max(0.0f, std::min(1.0f - r, 1.0f + r));
      } else {
        // With points 100, 200 and 400, a bin at 150 has lower 0.5 and upper 1.25, so weight 0.5;
        // one at 300 has 2 and 0.5, again 0.5. Outside the points one side is negative and the
        // weight is 0.
        const float lower = -(pts[m] - freq[j]) / left;
        const float upper = (pts[m + 2] - freq[j]) / right;
        weight = std::max(0.0f, std::min(lower, upper));
      }
      weight *= area;
      // Coinciding edges divide by zero: such a band has no weight.
      column[j] = std::isfinite(weight) ? weight : 0.0f;
    }
  }
}

}  // namespace kivo
