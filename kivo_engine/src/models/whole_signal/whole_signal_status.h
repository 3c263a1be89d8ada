// What the whole-signal speech models share: their statuses and the check
// of the one input they all take (the float samples of a whole recording).
#pragma once

#include <vector>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/tensor/tensor.h"

namespace kivo {

constexpr int kWholeSignalBadSettings = 611;  // Init: settings that could never run
constexpr int kWholeSignalNoDecoder = 620;    // "Null predict handle."
constexpr int kWholeSignalTooLong = 630;      // more samples than a window position can address
constexpr int kWholeSignalNoInput = 640;      // no input tensor, or not float samples
constexpr int kPhasenOutputTooSmall = 432;    // output room smaller than the input

// The longest frame, window or transform a model's settings may ask for
// (the mel bank's own limit), checked before anything is sized by them; a
// window length of 0 means the frame length.
constexpr int kWholeSignalMaxFrame = 1 << 20;
inline bool FrameLengthsFit(int a, int b) {
  return a > 0 && b >= 0 && a <= kWholeSignalMaxFrame && b <= kWholeSignalMaxFrame;
}

// Input 0 as float samples, or null after the "Invalid input num" line (no
// tensor) or a data type line (not 32-bit floats). An empty tensor is
// accepted: *count is then 0.
inline const float* WholeSignalSamples(const std::vector<Tensor>& inputs, int64_t* count) {
  *count = 0;
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << "Invalid input num: " << inputs.size()
                        << ", required at least one input.\n";
    return nullptr;
  }
  const Tensor& in = inputs[0];
  if (in.ElementCount() == 0) {
    static const float kNone = 0.0f;
    return &kNone;
  }
  if (in.DataType() != 0 || in.ElementSize() != 4 || in.Data() == nullptr) {
    KIVO_LOG(kLogError) << "Invalid input data type " << in.DataType()
                        << ", float samples required.\n";
    return nullptr;
  }
  *count = in.ElementCount();
  return in.FloatData();
}

}  // namespace kivo
