/*
 * Walks the channels of each bus that has a view and rewrites their samples in place, choosing
 * between a bulk pass and a sample-by-sample pass by how the channel lies in memory.
 */
#include "audio_effect/src/include/framework/finite_input.h"

#include "common_util/finite_samples.h"

namespace ostrel {

void makeBusesFinite(std::vector<Bus>& buses) {
  for (Bus& bus : buses) {
    if (!bus.audio_buffer) continue;
    AudioBuffer& buffer = *bus.audio_buffer;
    const int32_t samples = buffer.getNumSamples();
    if (samples <= 0) continue;
    for (int32_t c = 0; c < buffer.getNumChannels(); ++c) {
      AudioBuffer::ChannelView channel = buffer.getChannel(c);
      if (channel.data() == nullptr) continue;
      // Stride 1 means the samples are adjacent, so one span covers them; a strided channel has
      // other channels' samples in between and must be indexed through its view.
      if (channel.stride() == 1) {
        kivocore::makeSamplesFinite(
            kivocore::span<float>(channel.data(), static_cast<size_t>(samples)));
        continue;
      }
      for (int32_t i = 0; i < samples; ++i) channel[i] = kivocore::finiteSample(channel[i]);
    }
  }
}

}  // namespace ostrel
