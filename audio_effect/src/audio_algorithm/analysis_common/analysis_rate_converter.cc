#include "audio_effect/src/audio_algorithm/analysis_common/analysis_rate_converter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr int kLinearOneShot = 3;
constexpr int64_t kLowestRate = 63;        // 16000 / 63 < 256
constexpr int64_t kHighestRate = 4096000;  // 16000 / 4096000 = 1/256
}  // namespace

bool AnalysisRateConverter::acceptsRate(int64_t sampleRate) {
  return sampleRate >= kLowestRate && sampleRate <= kHighestRate;
}

AnalysisRateConverter::AnalysisRateConverter(int32_t sampleRate)
    : sampleRate_(sampleRate),
      ratio_(static_cast<double>(kAnalysisRate) / sampleRate),
      resampler_(kLinearOneShot, 1, 0, 0) {}

bool AnalysisRateConverter::convert(kivocore::span<const float> input,
                                    kivocore::span<const float>* converted) {
  if (sampleRate_ == kAnalysisRate) {
    *converted = input;
    return true;
  }
  // The converter counts frames in an int.
  if (input.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  const size_t room =
      static_cast<size_t>(std::ceil(ratio_ * static_cast<double>(input.size()))) + 1;
  if (output_.size() < room) output_.resize(room);
  const int produced =
      resampler_.resampleInterleaved(input.data(), output_.data(), static_cast<int>(input.size()),
                                     static_cast<float>(ratio_), false);
  if (produced < 0) return false;
  inputFrames_ += input.size();
  const uint64_t owed =
      static_cast<uint64_t>(std::floor(ratio_ * static_cast<double>(inputFrames_)));
  const uint64_t kept =
      std::min(static_cast<uint64_t>(produced), owed > outputFrames_ ? owed - outputFrames_ : 0);
  outputFrames_ += kept;
  *converted = kivocore::span<const float>(output_.data(), static_cast<size_t>(kept));
  return true;
}

void AnalysisRateConverter::reset() {
  inputFrames_ = 0;
  outputFrames_ = 0;
}
