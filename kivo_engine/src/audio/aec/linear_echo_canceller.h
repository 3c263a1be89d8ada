// Removes the linear part of the echo from one capture block, given the
// render block aligned with it: a partitioned frequency-domain adaptive
// filter in two copies, a background one that adapts every block at a rate
// set from its residual-to-error estimate and a foreground one that cancels,
// taking over the background's weights when they prove better. Works on one
// channel in the 16-bit range, and hands out the near end, the cancelled
// block and the echo estimate in float range.
#pragma once

#include <cstddef>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/audio/aec/aec_config.h"
#include "kivo_engine/src/audio/aec/aec_real_fft.h"
#include "kivo_engine/src/audio/aec/dc_notch_filter.h"
#include "kivo_engine/src/audio/aec/fft_data.h"

namespace kivo {

class LinearEchoCanceller {
 public:
  // fft_length: twice the block length (even, at least 2); partitions: the
  // filter length in blocks (at least 1). Throws std::invalid_argument for
  // sizes it cannot run.
  LinearEchoCanceller(const AecConfig& config, int sample_rate, size_t fft_length,
                      size_t partitions);
  LinearEchoCanceller(const LinearEchoCanceller&) = delete;
  LinearEchoCanceller& operator=(const LinearEchoCanceller&) = delete;

  // One cancellation step; capture (block samples) receives the cancelled
  // samples limited to the 16-bit range. saturated: the capture clipped
  // (the next block does not adapt). Views shorter than a block are left
  // alone.
  void Process(kivocore::span<const float> render, kivocore::span<float> capture, bool saturated);
  // Takes a render block into the history without cancelling anything.
  void PrimeRender(kivocore::span<const float> render);
  void Reset();

  const std::vector<float>& near_end() const { return near_out_; }
  const std::vector<float>& error() const { return error_out_; }
  const std::vector<float>& echo_estimate() const { return echo_out_; }

  size_t block_size() const { return block_; }
  size_t partitions() const { return partitions_; }
  // Resets since construction, whichever cause; for diagnostics and tests.
  size_t reset_count() const { return reset_count_; }

 private:
  struct AdaptiveFilter {
    AdaptiveFilter(size_t partitions, size_t bins);
    std::vector<FftData> weights;
    std::vector<float> proportional;
  };

  // Steps 1 and 2 of a block: pre-emphasis of the far end into x_ and its
  // spectrum and power into the history.
  void StoreRender(kivocore::span<const float> render);
  // y = second half of the inverse transform of sum_j X(read + j) W(j).
  void Filter(const AdaptiveFilter& filter, kivocore::span<float> y);
  void UpdateBackground();
  void AdjustProportional();
  // Brings the canceller back from a non-finite state: Reset() and the
  // memories that it keeps.
  void RecoverFromNonFinite();
  size_t RingIndex(size_t base, size_t offset) const { return (base + offset) % (partitions_ + 1); }
  size_t PreviousIndex(size_t index) const { return index == 0 ? partitions_ : index - 1; }

  const AecConfig config_;
  const size_t n_;
  const size_t block_;
  const size_t bins_;
  const size_t partitions_;
  [[maybe_unused]] const int sample_rate_;
  const float ss_;
  const float ss_1_;
  const float spec_average_;
  const float beta0_;
  const float beta_max_;

  float memory_x_ = 0.f;
  float memory_d_ = 0.f;
  float memory_e_ = 0.f;
  DcNotchFilter notch_;

  std::vector<FftData> x_ring_;
  std::vector<std::vector<float>> power_ring_;
  size_t write_index_ = 0;
  size_t read_index_ = 0;
  std::vector<float> previous_far_;

  AdaptiveFilter foreground_;
  AdaptiveFilter background_;
  FftData error_spectrum_;

  std::vector<float> power_;
  std::vector<float> rate_;
  std::vector<float> eh_;
  std::vector<float> yh_;
  std::vector<float> window_;

  float davg1_ = 0.f, davg2_ = 0.f, dvar1_ = 0.f, dvar2_ = 0.f;
  int divergence_count_ = 0;
  float adapt_sum_ = 0.f;
  int saturation_count_ = 0;
  bool adapted_ = false;
  float leak_ = 0.f;
  float rer_ = 0.f;
  float pey_ = 1.f;
  float pyy_ = 1.f;
  size_t reset_count_ = 0;

  std::vector<float> near_out_;
  std::vector<float> error_out_;
  std::vector<float> echo_out_;

  // Scratch, sized at construction.
  AecRealFft fft_;
  FftData spectrum_;
  std::vector<float> x_, t_, y_fg_, e_fg_, y_bg_, e_bg_, out_, time_, rf_, yf_;
};

}  // namespace kivo
