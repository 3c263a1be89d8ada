#include "audio_effect/src/include/framework/audio_buffer.h"

namespace ostrel {

bool AudioBuffer::operator==(const AudioBuffer& other) const {
  if (num_channels_ != other.num_channels_ || num_samples_ != other.num_samples_) return false;
  // Both view kinds answer channel 0 even without channels.
  return getChannel(0) == other.getChannel(0);
}

}  // namespace ostrel
