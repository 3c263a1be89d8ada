// A planar view: up to 32 channel pointers, each channel contiguous.
#pragma once

#include "audio_effect/src/include/framework/audio_buffer.h"

namespace ostrel {

class AudioBuffer2D : public AudioBuffer {
 public:
  static constexpr int kMaxChannels = 32;

  AudioBuffer2D();
  // Copies the first num_channels pointers of channels. Throws
  // std::invalid_argument when num_channels is negative or above kMaxChannels,
  // since the table could not hold them.
  AudioBuffer2D(float** channels, int num_channels, int num_samples);
  AudioBuffer2D(const AudioBuffer2D& other);
  AudioBuffer2D& operator=(const AudioBuffer2D& other);

  ChannelView getChannel(int channel) override;
  ChannelView getChannel(int channel) const override;

  // The channel-pointer table; it always points into this object.
  float* const* getChannelPointers() const { return channels_; }
  // Points the view's channels at other memory, num_samples each, keeping the
  // channel count: the first getNumChannels() pointers of channels are read.
  void repoint(float* const* channels, int num_samples) {
    for (int c = 0; c < getNumChannels(); ++c) table_[c] = channels[c];
    setNumSamples(num_samples);
  }

 private:
  void copyTable(float* const* channels, int num_channels);

  float** channels_;
  float* table_[kMaxChannels];
};

}  // namespace ostrel
