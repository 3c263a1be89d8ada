// Holds planar 32-bit float audio: a number of channels of equal length, kept
// as one vector per channel plus an array of channel pointers for the
// processing loops.
#pragma once

#include <cassert>
#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace Core {

class AudioBuffer {
 public:
  // A list keeps every channel's storage in place when channels are added or
  // removed, and when the buffer itself is moved.
  using ChannelList = std::list<std::vector<float>>;

  AudioBuffer();
  AudioBuffer(int numChannels, int numSamples);
  explicit AudioBuffer(ChannelList&& channels);
  AudioBuffer(const AudioBuffer& other);
  AudioBuffer(AudioBuffer&& other) noexcept;
  AudioBuffer& operator=(const AudioBuffer& other);
  AudioBuffer& operator=(AudioBuffer&& other) noexcept;
  ~AudioBuffer() = default;

  // Hands the channel vectors to the caller; the buffer is left without
  // channels and is fit only to be destroyed or assigned to.
  ChannelList releaseChannels();

  // Inline: the processing loops of every node ask for them per block.
  int getNumChannels() const { return static_cast<int>(channels.size()); }
  int getNumSamples() const {
    return channels.empty() ? 0 : static_cast<int>(channels.front().size());
  }
  bool isEmpty() const;
  // Both throw std::invalid_argument for a negative count.
  void setNumSamples(int numSamples);
  void setNumChannels(int numChannels);

  // Checked access for setup code: throws std::out_of_range for a channel or
  // offset outside the buffer.
  float* getChannelPointer(int channel, int sampleOffset);
  const float* getChannelPointer(int channel, int sampleOffset) const;
  // Unchecked fast paths for processing loops.
  float* getWritePointer(int channel, int sample) {
    assert(channel >= 0 && static_cast<std::size_t>(channel) < channelPointers.size());
    return channelPointers[static_cast<std::size_t>(channel)] + sample;
  }
  const float* getReadPointer(int channel, int sample) const {
    assert(channel >= 0 && static_cast<std::size_t>(channel) < channelPointers.size());
    return channelPointers[static_cast<std::size_t>(channel)] + sample;
  }
  float* const* getChannelPointers() { return channelPointers.data(); }
  const float* const* getChannelPointers() const { return channelPointers.data(); }
  // 0.0 for any position outside the buffer.
  float getSampleOrZero(int channel, int index) const;

  void clear();
  void copyFrom(const AudioBuffer* source_buffer, int numSamples, int sourceOffset,
                int destinationOffset);
  void copyFrom(const float* const* source_channels_array, int numChannels, int numSamples,
                int sourceOffset, int destinationOffset);
  // Copies the first numSamples samples of numChannels channels out.
  void copyTo(float* const* channels_array, int numChannels, int numSamples) const;
  // Keeps samples [start, end) of every channel, moved to the front.
  void cropInPlace(std::int64_t start, std::int64_t end);
  void applyGain(float gain);
  float getPeakMagnitude() const;
  void normalise();
  bool allSamplesWithin(float limit) const;
  // First half of every channel set to value, the rest to -value.
  void fillPlusMinus(float value);

  bool operator==(const AudioBuffer& other) const;
  bool operator!=(const AudioBuffer& other) const { return !(*this == other); }

  std::string toString() const;

 private:
  void refreshChannelPointers();

  ChannelList channels;
  std::vector<float*> channelPointers;
};

std::ostream& operator<<(std::ostream& stream, const AudioBuffer& buffer);

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
