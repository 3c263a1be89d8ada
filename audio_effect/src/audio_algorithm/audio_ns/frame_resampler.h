// Converts every 10 ms frame of one channel from one frame length to another
// (441 samples to 480 and back, say), exactly that many samples per call, with
// a fixed delay. The ratio is the ratio of the frame lengths, so a stream cut
// into frames of rate / 100 samples keeps its length.
#pragma once

#include <cstddef>

#include "common_util/span.h"

struct SpeexResamplerState_;

class FrameResampler {
 public:
  // Both lengths at least 1. Throws std::bad_alloc when the back end cannot be
  // made.
  FrameResampler(size_t inputFrame, size_t outputFrame);
  ~FrameResampler();
  FrameResampler(const FrameResampler&) = delete;
  FrameResampler& operator=(const FrameResampler&) = delete;

  // input: inputFrame samples; output: outputFrame samples. They must not
  // overlap.
  void process(kivocore::span<const float> input, kivocore::span<float> output);

  // The delay in input samples.
  int latency() const;

 private:
  const size_t inputFrame_;
  const size_t outputFrame_;
  SpeexResamplerState_* state_ = nullptr;
};
