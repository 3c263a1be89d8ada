/*
 * Splits and merges with two recursive all-pass branches, one for the odd and one for the even
 * samples. Analysis outputs half the sum and half the difference of the branches; synthesis undoes
 * that and runs each branch through the other's coefficients. The states carry over between calls,
 * so frames must come in order, while the work buffers are shared by both directions.
 */
#include "audio_effect/src/dsplib/split_filter/two_band_filter_bank.h"

#include <algorithm>
#include <stdexcept>

namespace webrtcimported {

namespace {

// All coefficients are below 1, which keeps the recursion in each section stable.
constexpr float kAllPassCoefficients[2][3] = {
    {6418.0f / 65536.0f, 36982.0f / 65536.0f, 57261.0f / 65536.0f},
    {21333.0f / 65536.0f, 49062.0f / 65536.0f, 63010.0f / 65536.0f}};

// One first-order all-pass section over n samples, continuing from (in_state,
// out_state), the previous block's last input and output.
void AllPassSection(const float* x, float* y, size_t n, float a, float& in_state,
                    float& out_state) {
  // The first sample uses the carried state in place of x[-1] and y[-1]. With a = 0.5 and zero
  // state, the input 1, 0, 0 gives 0.5, 0.75, -0.375. x and y must be different arrays and n at
  // least 1.
  y[0] = in_state + a * (x[0] - out_state);
  for (size_t k = 1; k < n; ++k) y[k] = x[k - 1] + a * (x[k] - y[k - 1]);
  in_state = x[n - 1];
  out_state = y[n - 1];
}

// Three cascaded sections; x is used as scratch and overwritten.
void AllPassCascade(float* x, float* y, size_t n, const float* a, std::array<float, 6>& s) {
  // The buffers swap roles at each section, so the third result lands in y. An empty block leaves
  // the state alone.
  if (n == 0) return;
  AllPassSection(x, y, n, a[0], s[0], s[1]);
  AllPassSection(y, x, n, a[1], s[2], s[3]);
  AllPassSection(x, y, n, a[2], s[4], s[5]);
}

}  // namespace

TwoBandFilterBank::TwoBandFilterBank(size_t length) : band_length_(length / kNumBands) {
  for (size_t b = 0; b < kNumBands; ++b) {
    in_buffer_[b].assign(band_length_, 0.0f);
    filtered_buffer_[b].assign(band_length_, 0.0f);
  }
}

void TwoBandFilterBank::analyze(kivocore::span<const float> in, float* const* bands) {
  if (band_length_ != in.size() / kNumBands) {
    throw std::invalid_argument("band_length_ == length / kNumBands");
  }
  const size_t n = band_length_;
  // The input is copied out in full before any band is written.
  for (size_t k = 0; k < n; ++k) {
    in_buffer_[0][k] = in[2 * k + 1];
    in_buffer_[1][k] = in[2 * k];
  }
  AllPassCascade(in_buffer_[0].data(), filtered_buffer_[0].data(), n, kAllPassCoefficients[0],
                 analysis_state_[0]);
  AllPassCascade(in_buffer_[1].data(), filtered_buffer_[1].data(), n, kAllPassCoefficients[1],
                 analysis_state_[1]);
  for (size_t k = 0; k < n; ++k) {
    bands[0][k] = 0.5f * (filtered_buffer_[0][k] + filtered_buffer_[1][k]);
    bands[1][k] = 0.5f * (filtered_buffer_[0][k] - filtered_buffer_[1][k]);
  }
}

void TwoBandFilterBank::synthesize(const float* const* bands, size_t split_length,
                                   kivocore::span<float> out) {
  if (in_buffer_[0].size() != split_length || out.size() < 2 * split_length) {
    throw std::invalid_argument("in_buffer_[0].size() == split_length");
  }
  const size_t n = split_length;
  std::fill(out.begin(), out.end(), 0.0f);
  for (size_t k = 0; k < n; ++k) {
    // The sum of the bands gives back the odd branch and the difference the even one, cancelling
    // the 0.5 in analyze.
    in_buffer_[0][k] = bands[0][k] + bands[1][k];
    in_buffer_[1][k] = bands[0][k] - bands[1][k];
  }
  // With the rows swapped, both phases have passed the same six sections, so aliasing cancels and
  // only a phase change remains.
  AllPassCascade(in_buffer_[0].data(), filtered_buffer_[0].data(), n, kAllPassCoefficients[1],
                 synthesis_state_[0]);
  AllPassCascade(in_buffer_[1].data(), filtered_buffer_[1].data(), n, kAllPassCoefficients[0],
                 synthesis_state_[1]);
  for (size_t k = 0; k < n; ++k) {
    out[2 * k + 1] += filtered_buffer_[0][k];
    out[2 * k] += filtered_buffer_[1][k];
  }
}

}  // namespace webrtcimported
