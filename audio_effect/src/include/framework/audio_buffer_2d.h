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
    // The usual one or two pointers written in place: as a loop the compiler
    // makes them a library call, a large part of a frame adapter's step.
    const int count = getNumChannels();
    if (count > 2) {
      copyTable(channels, count);
    } else {
      if (count > 0) table_[0] = channels[0];
      if (count > 1) table_[1] = channels[1];
    }
    setNumSamples(num_samples);
  }

 private:
  void copyTable(float* const* channels, int num_channels);

  float** channels_;
  float* table_[kMaxChannels];
};

}  // namespace ostrel
