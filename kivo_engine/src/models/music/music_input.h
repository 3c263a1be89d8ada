// The audio of a music model's first input tensor as a sample view the
// feature front ends accept: mono 32-bit floats, at most INT_MAX of them.
#pragma once

#include <cstdint>
#include <limits>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/tensor/tensor.h"

namespace kivo {

struct MusicSamples {
  const float* data = nullptr;
  int count = 0;
};

// False (after one ERROR line) for an input longer than the front ends
// take. An empty tensor may hold no buffer at all; it then reads as an empty
// signal at a valid address.
inline bool ReadMusicSamples(const Tensor& input, MusicSamples* out) {
  static const float kNone = 0.0f;
  const int64_t count = input.ElementCount();
  if (count > std::numeric_limits<int>::max()) {
    KIVO_LOG(kLogError) << "Input of " << count << " samples is longer than the front end takes.\n";
    return false;
  }
  if (count <= 0 || input.FloatData() == nullptr) {
    out->data = &kNone;
    out->count = 0;
    return true;
  }
  out->data = input.FloatData();
  out->count = static_cast<int>(count);
  return true;
}

}  // namespace kivo
