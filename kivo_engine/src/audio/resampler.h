// Converts a whole one-channel signal from one sample rate to another by
// band-limited interpolation with a stored Kaiser-windowed sinc table
// (16 zero crossings, 512 steps per crossing, rolloff 0.85). The table is
// read-only after construction, so one object may serve several callers at
// once as long as each passes its own vectors.
#pragma once

#include <vector>

#include "common_util/span.h"

namespace kivo {

class Resampler {
 public:
  static constexpr int kZeroCrossings = 16;
  static constexpr int kStepsPerCrossing = 512;
  static constexpr int kTableSize = kZeroCrossings * kStepsPerCrossing + 1;  // 8193
  static constexpr double kRolloff = 0.85;
  static constexpr double kBeta = 8.555504641634386;

  Resampler();

  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // The right half of the filter, from the centre outward.
  const std::vector<float>& Table() const { return table_; }

  // output becomes input taken from sr_orig to sr_new Hz. Equal rates give a
  // copy (neither scaling nor length fixing). Otherwise the output holds
  // trunc(n x ratio) samples, zero-padded to ceil(n x ratio) when fix is
  // set, and divided by sqrt(ratio) when scale is set. The sampling
  // position is a float that accumulates 1 / ratio, so on long signals it
  // drifts by float rounding; stored results rely on that arithmetic.
  // Rates that are not finite and positive, a ratio below 1 / 512 (the
  // table would be stepped by 0) or an output beyond 2^31 samples are
  // refused: false, output empty.
  bool ResampleWithTable(kivocore::span<const float> input, std::vector<float>& output,
                         float sr_orig, float sr_new, bool scale, bool fix) const;

 private:
  const std::vector<float> table_;
};

// The interpolation of ResampleWithTable into y (zeros of the output
// length) for ratio = new rate / old rate, in two forms with identical
// results: the plain one reads the table where it lies; the phased one
// first gathers each fractional phase's taps side by side, which keeps long
// signals in cache. ResampleWithTable picks the phased form for long
// outputs at ratios from 1/30 up.
void ResampleCore_Plain(kivocore::span<const float> x, kivocore::span<float> y, float ratio,
                        const std::vector<float>& table);
void ResampleCore_Phased(kivocore::span<const float> x, kivocore::span<float> y, float ratio,
                         const std::vector<float>& table);

}  // namespace kivo
