#include "kivo_engine/src/audio/aec/matched_filter.h"

#include <algorithm>
#include <cassert>

namespace kivo {
namespace {

// The taps of one filter meet the render ring in at most two contiguous runs
// (before and after the wrap from the ring's end to its start).
struct Runs {
  size_t first_start, first_length, second_length;
};

Runs SplitRuns(size_t start, size_t length, size_t ring_size) {
  const size_t first = std::min(length, ring_size - start);
  return {start, first, length - first};
}

}  // namespace

MatchedFilter::MatchedFilter(size_t sub_block_size, size_t num_filters, float excitation_limit,
                             float smoothing, float matching_filter_threshold)
    : sub_block_size_(sub_block_size),
      filter_length_(kFilterSubBlocks * sub_block_size),
      filter_intra_lag_shift_(kShiftSubBlocks * sub_block_size),
      excitation_limit_(excitation_limit),
      smoothing_(smoothing),
      matching_filter_threshold_(matching_filter_threshold),
      filters_(num_filters, std::vector<float>(filter_length_, 0.f)),
      lag_estimates_(num_filters) {}

void MatchedFilter::Reset() {
  for (std::vector<float>& h : filters_) std::fill(h.begin(), h.end(), 0.f);
  for (LagEstimate& e : lag_estimates_) e = LagEstimate();
}

void MatchedFilter::Update(const DownsampledRenderBuffer& render,
                           kivocore::span<const float> capture) {
  assert(capture.size() == sub_block_size_);
  const size_t ring = static_cast<size_t>(render.size);
  assert(filter_length_ <= ring);
  const float* x = render.buffer.data();
  const float excitation_threshold =
      static_cast<float>(filter_length_) * excitation_limit_ * excitation_limit_;

  float anchor = 0.f;
  for (float y : capture) anchor += y * y;

  size_t alignment_shift = 0;
  for (size_t n = 0; n < filters_.size(); ++n) {
    float* h = filters_[n].data();
    size_t start = static_cast<size_t>(
        render.OffsetIndex(render.read, static_cast<int>(alignment_shift + sub_block_size_ - 1)));
    float error_sum = 0.f;
    bool updated = false;
    for (size_t i = 0; i < capture.size(); ++i) {
      const Runs runs = SplitRuns(start, filter_length_, ring);
      float energy = 0.f;
      float s = 0.f;
      for (size_t k = 0; k < runs.first_length; ++k) {
        const float v = x[runs.first_start + k];
        energy += v * v;
        s += h[k] * v;
      }
      for (size_t k = 0; k < runs.second_length; ++k) {
        const float v = x[k];
        energy += v * v;
        s += h[runs.first_length + k] * v;
      }
      const float y = capture[i];
      const float e = y - s;
      const bool saturation = y >= 32000.f || y <= -32000.f;
      error_sum += e * e;
      if (energy > excitation_threshold && !saturation) {
        const float alpha = smoothing_ * e / energy;
        for (size_t k = 0; k < runs.first_length; ++k) h[k] += alpha * x[runs.first_start + k];
        for (size_t k = 0; k < runs.second_length; ++k) h[runs.first_length + k] += alpha * x[k];
        updated = true;
      }
      start = start == 0 ? ring - 1 : start - 1;
    }

    size_t lag = 0;
    float peak = h[0] * h[0];
    for (size_t k = 1; k < filter_length_; ++k) {
      const float p = h[k] * h[k];
      if (p > peak) {
        peak = p;
        lag = k;
      }
    }
    LagEstimate& estimate = lag_estimates_[n];
    estimate.accuracy = anchor - error_sum;
    estimate.reliable = lag > 2 && lag < filter_length_ - 10 &&
                        error_sum < matching_filter_threshold_ * anchor;
    estimate.error_ratio = anchor > 0.f ? error_sum / anchor : 0.f;
    estimate.lag = lag + alignment_shift;
    estimate.updated = updated;
    alignment_shift += filter_intra_lag_shift_;
  }
}

}  // namespace kivo
