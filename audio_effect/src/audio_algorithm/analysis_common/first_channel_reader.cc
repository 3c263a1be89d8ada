/*
 * Checks the first bus, then either points the view at the channel's own samples, when they lie
 * side by side or there are none, or copies them into gathered_ and points it there.
 */
#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"

bool FirstChannelReader::read(const std::vector<ostrel::Bus>& buses,
                              kivocore::span<const float>* samples) {
  if (buses.empty() || !buses[0].audio_buffer) return false;
  const ostrel::AudioBuffer& buffer = *buses[0].audio_buffer;
  if (buffer.getNumChannels() < 1 || buffer.getNumSamples() < 0) return false;
  const size_t count = static_cast<size_t>(buffer.getNumSamples());
  const ostrel::AudioBuffer::ChannelView channel = buffer.getChannel(0);
  if (channel.stride() == 1 || count == 0) {
    *samples = kivocore::span<const float>(channel.data(), count);
    return true;
  }
  // The buffer never shrinks, so the view takes its length from count and not from
  // gathered_.size().
  if (gathered_.size() < count) gathered_.resize(count);
  for (size_t i = 0; i < count; ++i) gathered_[i] = channel[static_cast<int64_t>(i)];
  *samples = kivocore::span<const float>(gathered_.data(), count);
  return true;
}
