/*
 * Runs a 12-row polyphase filter bank in both directions. Analysis deals the input into three
 * phases, filters each phase with four sparse rows and adds the results to the bands with cosine
 * weights; synthesis applies the same weights first, then filters and interleaves. The rows keep
 * history between calls, separately for each direction, so frames must arrive in stream order.
 * Both directions share the two work buffers and must not run at once on one object.
 */
#include "audio_effect/src/dsplib/split_filter/three_band_filter_bank.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace webrtcimported {

namespace {

// The low-pass prototype in polyphase rows: row r = i * 3 + j.
constexpr float kLowpassCoeffs[ThreeBandFilterBank::kNumFilters][ThreeBandFilterBank::kNumCoeffs] =
    {{-0.00047749f, -0.00496888f, +0.16547118f, +0.00425496f},
     {-0.00173287f, -0.01585778f, +0.14989004f, +0.00994113f},
     {-0.00304815f, -0.02536082f, +0.12154542f, +0.01157993f},
     {-0.00383509f, -0.02982767f, +0.08543175f, +0.00983212f},
     {-0.00346946f, -0.02587886f, +0.04760441f, +0.00607594f},
     {-0.00154717f, -0.01136076f, +0.01387458f, +0.00186353f},
     {+0.00186353f, +0.01387458f, -0.01136076f, -0.00154717f},
     {+0.00607594f, +0.04760441f, -0.02587886f, -0.00346946f},
     {+0.00983212f, +0.08543175f, -0.02982767f, -0.00383509f},
     {+0.01157993f, +0.12154542f, -0.02536082f, -0.00304815f},
     {+0.00994113f, +0.14989004f, -0.01585778f, -0.00173287f},
     {+0.00425496f, +0.16547118f, -0.00496888f, -0.00047749f}};

}  // namespace

// Row r holds prototype taps r, r + 12, r + 24 and r + 36. Row 4 is phase 1 with offset 1, so its
// taps lag by 1, 5, 9 and 13 band samples. Pushing in this order makes the vector index equal r.
ThreeBandFilterBank::ThreeBandFilterBank(size_t length)
    : in_buffer_(length / kNumBands, 0.0f), filtered_buffer_(length / kNumBands, 0.0f) {
  for (size_t i = 0; i < kSparsity; ++i) {
    for (size_t j = 0; j < kNumBands; ++j) {
      const size_t r = i * kNumBands + j;
      analysis_phase_filters_.push_back(
          std::make_unique<SparseFIRFilter>(kLowpassCoeffs[r], kNumCoeffs, kSparsity, i));
      synthesis_phase_filters_.push_back(
          std::make_unique<SparseFIRFilter>(kLowpassCoeffs[r], kNumCoeffs, kSparsity, i));
    }
  }
  for (size_t r = 0; r < kNumFilters; ++r) {
    for (size_t b = 0; b < kNumBands; ++b) {
      // Band b is centred on (2b + 1) / 12 of the sample rate: 4, 12 and 20 kHz at 48 kHz. The
      // cosine repeats every 12 taps, so one weight serves a whole row.
      modulation_table_[r][b] =
          static_cast<float>(2.0 * std::cos(2.0 * M_PI * r * (2.0 * b + 1.0) / kNumFilters));
    }
  }
}

// The bands are cleared before the input is read, so they must not overlap it. A wrong length
// throws before any filter history changes.
void ThreeBandFilterBank::analyze(kivocore::span<const float> in, float* const* bands) {
  const size_t n = in_buffer_.size();
  if (n != in.size() / kNumBands) throw std::invalid_argument("in_buffer_.size() == length / kNumBands");
  for (size_t b = 0; b < kNumBands; ++b) std::fill(bands[b], bands[b] + n, 0.0f);
  for (size_t i = 0; i < kNumBands; ++i) {
    // Phase 0 takes the newest sample of each triple: in[2], in[5] and so on; phase 2 takes in[0],
    // in[3].
    for (size_t k = 0; k < n; ++k) in_buffer_[k] = in[kNumBands * k + (kNumBands - 1 - i)];
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t r = i + kNumBands * j;
      analysis_phase_filters_[r]->apply(in_buffer_, filtered_buffer_);
      for (size_t b = 0; b < kNumBands; ++b) {
        const float m = modulation_table_[r][b];
        for (size_t k = 0; k < n; ++k) bands[b][k] += m * filtered_buffer_[k];
      }
    }
  }
}

// out is cleared first and must not overlap the bands; samples beyond 3 * n stay zero.
void ThreeBandFilterBank::synthesize(const float* const* bands, size_t split_length,
                                     kivocore::span<float> out) {
  const size_t n = in_buffer_.size();
  if (n != split_length || out.size() < kNumBands * n) {
    throw std::invalid_argument("in_buffer_.size() == static_cast<size_t>(split_length)");
  }
  std::fill(out.begin(), out.end(), 0.0f);
  for (size_t i = 0; i < kNumBands; ++i) {
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t r = i + kNumBands * j;
      for (size_t k = 0; k < n; ++k) {
        float sum = 0.0f;
        for (size_t b = 0; b < kNumBands; ++b) sum += modulation_table_[r][b] * bands[b][k];
        in_buffer_[k] = sum;
      }
      synthesis_phase_filters_[r]->apply(in_buffer_, filtered_buffer_);
      // Each phase fills one output sample in three, and the factor kNumBands makes up for the
      // level lost by that.
      for (size_t k = 0; k < n; ++k) out[kNumBands * k + i] += kNumBands * filtered_buffer_[k];
    }
  }
}

}  // namespace webrtcimported
