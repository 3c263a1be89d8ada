// Brings blocks of any input rate to the 16 kHz at which the volume and onset
// cores analyse, as one continuous stream: libsamplerate's linear converter
// keeps its state from block to block, so the analysis sees the same samples
// whatever the host's block sizes, and the converter hands on only as many
// samples as the input so far is worth at 16 kHz (any the converter made
// early wait for the next block). Samples are made finite on the way in (see
// common_util/finite_samples.h), so one bad sample never reaches the
// converter's or the analysis' state. All memory is taken at construction.
#pragma once

#include <cstdint>
#include <vector>

#include "common_util/finite_samples.h"
#include "common_util/span.h"

typedef struct SRC_STATE_tag SRC_STATE;

class AnalysisRateConverter {
 public:
  static constexpr int32_t kAnalysisRate = 16000;
  // The most 16 kHz samples one call of the consumer receives.
  static constexpr size_t kChunk = 2048;

  // Whether a block at this rate can be converted: the converter takes
  // ratios from 1/256 to 256, so rates from 63 to 4096000 Hz.
  static bool acceptsRate(int64_t sampleRate);

  // The rate must be accepted.
  explicit AnalysisRateConverter(int32_t sampleRate);
  ~AnalysisRateConverter();
  AnalysisRateConverter(const AnalysisRateConverter&) = delete;
  AnalysisRateConverter& operator=(const AnalysisRateConverter&) = delete;

  // Converts the block and hands the 16 kHz samples to consume(span<const
  // float>), in order, in views of at most kChunk samples that are valid
  // during the call only; a block worth no whole sample yet makes no call.
  // False when the converter failed (the rest of the block is lost, and the
  // stream starts anew).
  template <typename Consumer>
  bool convert(kivocore::span<const float> input, Consumer&& consume) {
    while (!input.empty()) {
      const size_t taken = convertSome(input);
      if (taken == 0) return false;
      input = input.subspan(taken);
      if (ready_ > 0) consume(kivocore::span<const float>(output_.data(), ready_));
    }
    return true;
  }
  // Starts anew, as for a new stream.
  void reset();

 private:
  // Converts a first part of input, at most what the buffers hold, into
  // output_[0 .. ready_); answers the input samples taken, 0 on failure.
  size_t convertSome(kivocore::span<const float> input);

  const int32_t sampleRate_;
  const double ratio_;
  const size_t inputChunk_;  // input samples whose output fits in kChunk
  SRC_STATE* state_ = nullptr;  // null at 16 kHz
  // staged_[0] is the sample before the part being converted: the converter
  // reads the element before its input array when it is handed a single
  // sample, and that element then holds what it stands for.
  std::vector<float> staged_;
  std::vector<float> output_;  // ready_ to hand on, then carried_ made early
  size_t ready_ = 0;
  size_t carried_ = 0;
  bool started_ = false;       // staged_[0] holds a real sample
  uint64_t inputFrames_ = 0;   // taken since construction or reset
  uint64_t outputFrames_ = 0;  // handed on since then
};
