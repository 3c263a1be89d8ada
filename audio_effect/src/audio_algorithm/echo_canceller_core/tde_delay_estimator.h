// Produces an echo path delay, in blocks, by matching fingerprints of
// spectral peaks: the peaks of the render and the capture spectra over five
// frames are compared at every lag up to 124 blocks, and the lag that wins
// most often over the last 125 decisive blocks is reported when it moves.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"
#include "common_util/span.h"

namespace webrtcimported {

// Set bits of a 32-bit word, without branches.
int PopCount32(uint32_t v);

class TdeDelayEstimator {
 public:
  static constexpr int kNumLags = 125;
  static constexpr int kHistoryFrames = 5;

  TdeDelayEstimator();
  TdeDelayEstimator(const TdeDelayEstimator&) = delete;
  TdeDelayEstimator& operator=(const TdeDelayEstimator&) = delete;

  // One block of each signal (the first 64 samples are used); the new delay
  // in blocks when this block moved the estimate, else -1. Blocks shorter
  // than 64 samples are refused with -1 and change nothing.
  int32_t Estimate(kivocore::span<const float> render_block,
                   kivocore::span<const float> capture_block);

  // Counts the best lag (1 to 124) of a decisive block, one whose highest
  // score is non-zero and unique, into the histogram of the last 125 such
  // lags; answers the new delay when the histogram's peak moved, else -1.
  // Estimate calls it; other lags are refused with -1.
  int32_t AddBestLag(int32_t best_lag);

  // Match scores per lag of the latest call.
  const std::array<int32_t, kNumLags>& LagScores() const { return lag_scores_; }

 private:
  using Pattern = std::array<uint32_t, 2>;
  using Magnitudes = std::array<float, kFftLengthBy2Plus1>;

  // Windows and transforms frame into magnitude, bins 0 to 2 left at 0.
  void Magnitude(const std::array<float, kFftLength>& frame, FftData* spectrum,
                 Magnitudes* magnitude);
  // The peak flags of the middle frame of history.
  static Pattern PeakPattern(const std::vector<Magnitudes>& history);

  Aec3Fft fft_;
  std::array<float, kFftLength> render_frame_;
  std::array<float, kFftLength> capture_frame_;
  alignas(16) std::array<float, kFftLength> window_scratch_;
  FftData render_spectrum_;
  FftData capture_spectrum_;
  Magnitudes render_magnitude_;
  Magnitudes capture_magnitude_;
  std::vector<Magnitudes> render_magnitude_history_;
  std::vector<Magnitudes> capture_magnitude_history_;
  std::vector<Pattern> render_pattern_history_;
  std::vector<Pattern> capture_pattern_history_;
  std::array<int32_t, kNumLags> lag_histogram_;
  std::array<int32_t, kNumLags> best_lag_ring_;
  int32_t ring_index_ = 0;
  std::array<int32_t, kNumLags> lag_scores_;
  int32_t current_delay_ = -1;
  bool locked_ = false;
};

}  // namespace webrtcimported
