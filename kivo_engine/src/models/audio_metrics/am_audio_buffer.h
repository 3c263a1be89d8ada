// A view over caller-owned planar float channels, the block form the audio
// metric processors take. It holds no samples: each channel pointer is the
// caller's pointer advanced by the start sample.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_engine/src/common/engine_assert.h"

namespace kivo {
namespace AudioMetrics {

class AmAudioBuffer {
 public:
  // Uses the first num_channel_to_use channels of data_refer_to, from
  // start_sample on, num_samples long.
  AmAudioBuffer(float* const* data_refer_to, int64_t num_channel_to_use, int64_t start_sample,
                int64_t num_samples)
      : num_channels_(num_channel_to_use), num_samples_(num_samples) {
    KIVO_ASSERT(data_refer_to != nullptr);
    KIVO_ASSERT(num_channel_to_use >= 0);
    KIVO_ASSERT(start_sample >= 0);
    KIVO_ASSERT(num_samples >= 0);
    channels_.reserve(static_cast<size_t>(num_channel_to_use));
    for (int64_t c = 0; c < num_channel_to_use; ++c) {
      channels_.push_back(data_refer_to[c] + start_sample);
    }
  }

  int64_t num_channels() const { return num_channels_; }
  int64_t num_samples() const { return num_samples_; }

  const float* channel(int64_t channel_number) const {
    KIVO_ASSERT(channel_number < num_channels_);
    return channels_[static_cast<size_t>(channel_number)];
  }
  float* writable_channel(int64_t channel_number) {
    KIVO_ASSERT(channel_number < num_channels_);
    KIVO_ASSERT(channel_number < static_cast<int64_t>(channels_.size()));
    return channels_[static_cast<size_t>(channel_number)];
  }

 private:
  int64_t num_channels_;
  int64_t num_samples_;
  std::vector<float*> channels_;
};

}  // namespace AudioMetrics
}  // namespace kivo
