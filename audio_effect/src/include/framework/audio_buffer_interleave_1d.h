// An interleaved view: one pointer to frame-interleaved samples; sample i of
// channel c is at i * channels + c.
#pragma once

#include "audio_effect/src/include/framework/audio_buffer.h"

namespace ostrel {

class AudioBufferInterleave1D : public AudioBuffer {
 public:
  AudioBufferInterleave1D() = default;
  AudioBufferInterleave1D(float* data, int num_channels, int num_samples)
      : AudioBuffer(num_channels, num_samples), data_(data) {}
  AudioBufferInterleave1D(const AudioBufferInterleave1D&) = default;
  AudioBufferInterleave1D& operator=(const AudioBufferInterleave1D&) = default;

  ChannelView getChannel(int channel) override;
  ChannelView getChannel(int channel) const override;

  float* getData() const { return data_; }

 private:
  float* data_ = nullptr;
};

}  // namespace ostrel
