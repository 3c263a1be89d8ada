/*
 * Keeps a planar view's channel pointers in a table inside the object; copies duplicate the
 * pointers and share the samples.
 */
#include "audio_effect/src/include/framework/audio_buffer_2d.h"

#include <stdexcept>
#include <string>

namespace ostrel {

namespace {

// Runs while the base is initialised, before copyTable could write past the table: 32 passes, 33
// throws.
int CheckedChannelCount(int num_channels) {
  if (num_channels < 0 || num_channels > AudioBuffer2D::kMaxChannels) {
    throw std::invalid_argument("AudioBuffer2D holds at most 32 channels, not " +
                                std::to_string(num_channels));
  }
  return num_channels;
}

}  // namespace

AudioBuffer2D::AudioBuffer2D() : channels_(table_), table_{} {}

AudioBuffer2D::AudioBuffer2D(float** channels, int num_channels, int num_samples)
    : AudioBuffer(CheckedChannelCount(num_channels), num_samples), channels_(table_), table_{} {
  copyTable(channels, num_channels);
}

// channels_ must point to this object's own table; copying the pointer would tie the view to
// other's lifetime.
AudioBuffer2D::AudioBuffer2D(const AudioBuffer2D& other)
    : AudioBuffer(other), channels_(table_), table_{} {
  copyTable(other.channels_, other.getNumChannels());
}

AudioBuffer2D& AudioBuffer2D::operator=(const AudioBuffer2D& other) {
  if (this == &other) return *this;
  AudioBuffer::operator=(other);
  // Clears pointers left over when other has fewer channels. The self-assignment test above keeps
  // this from wiping the source.
  for (float*& p : table_) p = nullptr;
  copyTable(other.channels_, other.getNumChannels());
  return *this;
}

void AudioBuffer2D::copyTable(float* const* channels, int num_channels) {
  // A null list keeps the channel count but adds no pointers.
  if (channels == nullptr) return;
  for (int c = 0; c < num_channels; ++c) table_[c] = channels[c];
}

AudioBuffer::ChannelView AudioBuffer2D::getChannel(int channel) {
  return ChannelView(channels_[channel], 1);
}

AudioBuffer::ChannelView AudioBuffer2D::getChannel(int channel) const {
  return ChannelView(channels_[channel], 1);
}

}  // namespace ostrel
