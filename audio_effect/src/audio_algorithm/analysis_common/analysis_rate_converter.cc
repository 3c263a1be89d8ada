/*
 * Resamples a stream piece by piece while keeping the output length tied to the input taken so
 * far. Each convertSome call moves the samples made early to the front of output_, lets the
 * converter append to them, then splits the result into ready_ samples to hand on and carried_
 * samples to keep. The running totals inputFrames_ and outputFrames_ decide that split, so they
 * must change together with the converter's own state, which is why reset() clears them all.
 */
#include "audio_effect/src/audio_algorithm/analysis_common/analysis_rate_converter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr int64_t kLowestRate = 63;        // 16000 / 63 < 256
constexpr int64_t kHighestRate = 4096000;  // 16000 / 4096000 = 1/256
// Samples the converter may make beyond ratio x input in one call, and the
// few it made early in the call before.
constexpr size_t kSlack = 4;
}  // namespace

bool AnalysisRateConverter::acceptsRate(int64_t sampleRate) {
  return sampleRate >= kLowestRate && sampleRate <= kHighestRate;
}

// At 8 kHz the ratio is 2, so inputChunk_ is 2040 / 2 = 1020 samples, which make about 2040 and
// leave room for the slack. At 48 kHz the quotient is 6120 and kChunk caps it at 2048. The
// initialisers build on one another, so ratio_, inputChunk_ and staged_ must stay declared in this
// order.
AnalysisRateConverter::AnalysisRateConverter(int32_t sampleRate)
    : sampleRate_(sampleRate),
      ratio_(static_cast<double>(kAnalysisRate) / sampleRate),
      inputChunk_(std::max<size_t>(
          1, std::min(kChunk, static_cast<size_t>(static_cast<double>(kChunk - 2 * kSlack) /
                                                  ratio_)))),
      staged_(inputChunk_ + 1, 0.0f),
      output_(kChunk + kSlack, 0.0f) {
  if (sampleRate_ != kAnalysisRate) {
    int error = 0;
    state_ = src_new(SRC_LINEAR, 1, &error);
  }
}

AnalysisRateConverter::~AnalysisRateConverter() {
  if (state_ != nullptr) src_delete(state_);
}

size_t AnalysisRateConverter::convertSome(kivocore::span<const float> input) {
  const size_t n = std::min(input.size(), inputChunk_);
  if (sampleRate_ == kAnalysisRate) {
    kivocore::copyFiniteSamples(input.first(n), kivocore::span<float>(output_.data(), n));
    ready_ = n;
    return n;
  }
  // Reached when src_new gave no converter: convert() then answers false for a block that is not
  // empty.
  if (state_ == nullptr) return 0;

  // What was made early last time comes first.
  if (carried_ > 0) std::memmove(output_.data(), output_.data() + ready_, carried_ * sizeof(float));
  float* const staged = staged_.data() + 1;
  kivocore::copyFiniteSamples(input.first(n), kivocore::span<float>(staged, n));
  if (!started_) staged_[0] = staged[0];  // what the converter itself starts from

  SRC_DATA data{};
  data.data_in = staged;
  data.input_frames = static_cast<long>(n);
  data.data_out = output_.data() + carried_;
  data.output_frames = static_cast<long>(output_.size() - carried_);
  data.src_ratio = ratio_;
  data.end_of_input = 0;
  // Using no input counts as failure too, since convert() could make no progress on the same
  // samples.
  if (src_process(state_, &data) != 0 || data.input_frames_used <= 0) {
    reset();
    return 0;
  }
  const size_t used = static_cast<size_t>(data.input_frames_used);
  // The converter may use fewer than n samples, so the one to remember is the last used, not the
  // last staged.
  staged_[0] = staged[used - 1];
  started_ = true;

  inputFrames_ += used;
  // Taken from the totals, so rounding never adds up over blocks. At 22050 Hz, 37 samples are
  // worth 26.8 and 74 are worth 53.7: the first block owes 26 and the second 53 - 26 = 27.
  const uint64_t owed =
      static_cast<uint64_t>(std::floor(ratio_ * static_cast<double>(inputFrames_)));
  const size_t available = carried_ + static_cast<size_t>(data.output_frames_gen);
  ready_ = static_cast<size_t>(
      std::min<uint64_t>(available, owed > outputFrames_ ? owed - outputFrames_ : 0));
  carried_ = available - ready_;
  outputFrames_ += ready_;
  return used;
}

// staged_[0] may keep its old value, because clearing started_ makes the next call overwrite it.
void AnalysisRateConverter::reset() {
  if (state_ != nullptr) src_reset(state_);
  ready_ = 0;
  carried_ = 0;
  started_ = false;
  inputFrames_ = 0;
  outputFrames_ = 0;
}
