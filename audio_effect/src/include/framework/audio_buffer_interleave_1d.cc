/*
 * Gives each channel as a strided view: with 2 channels, channel 1 starts at data_ + 1 and steps
 * by 2.
 */
#include "audio_effect/src/include/framework/audio_buffer_interleave_1d.h"

namespace ostrel {

AudioBuffer::ChannelView AudioBufferInterleave1D::getChannel(int channel) {
  return ChannelView(data_ + channel, getNumChannels());
}

AudioBuffer::ChannelView AudioBufferInterleave1D::getChannel(int channel) const {
  return ChannelView(data_ + channel, getNumChannels());
}

}  // namespace ostrel
