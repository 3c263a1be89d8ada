#include "audio_effect/src/audio_algorithm/echo_canceller_core/tde_delay_estimator.h"

#include <algorithm>
#include <cmath>

namespace webrtcimported {
namespace {

constexpr int kBlockLength = 64;
constexpr int kExaminedFrame = 2;  // the middle of the five frames of history
constexpr float kPeakFloor = 10.f;

// Symmetric 128-point Hann window, zero at both ends.
const std::array<float, kFftLength>& HannWindow() {
  static const std::array<float, kFftLength> window = [] {
    std::array<float, kFftLength> w;
    for (size_t n = 0; n < kFftLength; ++n) {
      w[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * n /
                                                      static_cast<double>(kFftLength - 1)));
    }
    return w;
  }();
  return window;
}

}  // namespace

int PopCount32(uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int>((v * 0x01010101u) >> 24);
}

TdeDelayEstimator::TdeDelayEstimator()
    : render_magnitude_history_(kHistoryFrames),
      capture_magnitude_history_(kHistoryFrames),
      render_pattern_history_(kNumLags + kHistoryFrames, Pattern{0u, 0u}),
      capture_pattern_history_(kHistoryFrames, Pattern{0u, 0u}) {
  (void)HannWindow();
  render_frame_.fill(0.f);
  capture_frame_.fill(0.f);
  window_scratch_.fill(0.f);
  render_spectrum_.Clear();
  capture_spectrum_.Clear();
  render_magnitude_.fill(0.f);
  capture_magnitude_.fill(0.f);
  for (auto& row : render_magnitude_history_) row.fill(0.f);
  for (auto& row : capture_magnitude_history_) row.fill(0.f);
  lag_histogram_.fill(0);
  best_lag_ring_.fill(0);
  lag_scores_.fill(0);
}

void TdeDelayEstimator::Magnitude(const std::array<float, kFftLength>& frame, FftData* spectrum,
                                  Magnitudes* magnitude) {
  const auto& window = HannWindow();
  for (size_t n = 0; n < kFftLength; ++n) window_scratch_[n] = frame[n] * window[n];
  fft_.Fft(&window_scratch_, spectrum);
  (*magnitude)[0] = (*magnitude)[1] = (*magnitude)[2] = 0.f;
  for (size_t k = 3; k < kFftLengthBy2Plus1; ++k) {
    (*magnitude)[k] = std::sqrt(spectrum->re[k] * spectrum->re[k] + spectrum->im[k] * spectrum->im[k]);
  }
}

TdeDelayEstimator::Pattern TdeDelayEstimator::PeakPattern(const std::vector<Magnitudes>& history) {
  Pattern pattern{0u, 0u};
  constexpr int kBins = static_cast<int>(kFftLengthBy2Plus1);
  for (int k = 1; k < kBins - 1; ++k) {
    const float v = history[kExaminedFrame][k];
    if (!(v > kPeakFloor)) continue;
    bool peak = true;
    // A diamond around the examined frame: every frame of bin k, the three
    // middle frames of bins k +- 1, the examined frame of bins k +- 2.
    for (int j = -2; j <= 2 && peak; ++j) {
      const int bin = k + j;
      if (bin < 0 || bin >= kBins) continue;
      const int reach = std::abs(j);
      for (int row = reach; row <= kHistoryFrames - 1 - reach; ++row) {
        if (history[row][bin] > v) {
          peak = false;
          break;
        }
      }
    }
    if (!peak) continue;
    if (k <= 32) {
      pattern[0] |= 1u << (k - 1);
    } else {
      pattern[1] |= 1u << (k - 33);
    }
  }
  return pattern;
}

int32_t TdeDelayEstimator::Estimate(kivocore::span<const float> render_block,
                                    kivocore::span<const float> capture_block) {
  if (render_block.size() < static_cast<size_t>(kBlockLength) ||
      capture_block.size() < static_cast<size_t>(kBlockLength)) {
    return -1;
  }
  std::copy_n(render_block.data(), kBlockLength, render_frame_.data() + kBlockLength);
  std::copy_n(capture_block.data(), kBlockLength, capture_frame_.data() + kBlockLength);

  Magnitude(render_frame_, &render_spectrum_, &render_magnitude_);
  Magnitude(capture_frame_, &capture_spectrum_, &capture_magnitude_);

  std::rotate(render_magnitude_history_.begin(), render_magnitude_history_.begin() + 1,
              render_magnitude_history_.end());
  render_magnitude_history_.back() = render_magnitude_;
  std::rotate(capture_magnitude_history_.begin(), capture_magnitude_history_.begin() + 1,
              capture_magnitude_history_.end());
  capture_magnitude_history_.back() = capture_magnitude_;

  std::rotate(render_pattern_history_.begin(), render_pattern_history_.begin() + 1,
              render_pattern_history_.end());
  render_pattern_history_.back() = PeakPattern(render_magnitude_history_);
  std::rotate(capture_pattern_history_.begin(), capture_pattern_history_.begin() + 1,
              capture_pattern_history_.end());
  capture_pattern_history_.back() = PeakPattern(capture_magnitude_history_);

  // Lag L pairs the five newest capture patterns with the render patterns L
  // blocks older.
  for (int lag = 0; lag < kNumLags; ++lag) {
    int score = 0;
    for (int f = 0; f < kHistoryFrames; ++f) {
      const Pattern& r = render_pattern_history_[kNumLags - lag + f];
      const Pattern& c = capture_pattern_history_[f];
      score += PopCount32(r[0] & c[0]) + PopCount32(r[1] & c[1]);
    }
    lag_scores_[lag] = score;
  }

  int best_lag = 0;
  int best_score = 0;
  for (int lag = 0; lag < kNumLags; ++lag) {
    if (lag_scores_[lag] > best_score) {
      best_score = lag_scores_[lag];
      best_lag = lag;
    }
  }
  const int ties = static_cast<int>(std::count(lag_scores_.begin(), lag_scores_.end(), best_score));

  const int32_t result = best_lag > 0 && best_score != 0 && ties == 1 ? AddBestLag(best_lag) : -1;

  std::copy_n(render_frame_.data() + kBlockLength, kBlockLength, render_frame_.data());
  std::copy_n(capture_frame_.data() + kBlockLength, kBlockLength, capture_frame_.data());
  return result;
}

int32_t TdeDelayEstimator::AddBestLag(int32_t best_lag) {
  if (best_lag <= 0 || best_lag >= kNumLags) return -1;
  --lag_histogram_[best_lag_ring_[ring_index_]];
  best_lag_ring_[ring_index_] = best_lag;
  ++lag_histogram_[best_lag];
  ring_index_ = (ring_index_ + 1) % kNumLags;

  int peak_lag = 0;
  for (int lag = 1; lag < kNumLags; ++lag) {
    if (lag_histogram_[lag] > lag_histogram_[peak_lag]) peak_lag = lag;
  }
  const int32_t count = lag_histogram_[peak_lag];
  locked_ = locked_ || count > 10;
  const bool qualifies = count > 20 || (count > 8 && !locked_);
  if (!qualifies || (peak_lag <= current_delay_ && peak_lag >= current_delay_ - 2)) return -1;
  current_delay_ = peak_lag;
  return peak_lag - 2;
}

}  // namespace webrtcimported
