// A view of some audio channels of one block, in port order: what a node's
// audio port reads or writes. Copies refer to the same block.
#pragma once

#include <memory>
#include <vector>

#include "music_dsp/core/audio_buffer.h"
#include "music_dsp/core/block.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class AudioPort {
 public:
  // Every channel of the block.
  explicit AudioPort(std::shared_ptr<Core::Block> block);
  // Throws std::runtime_error for an index that is not a channel of the
  // block (negative ones included).
  AudioPort(std::shared_ptr<Core::Block> block, std::vector<int> channel_indices);

  int getNumChannels() const { return static_cast<int>(channel_indices.size()); }
  // The block's nominal length, not its allocated length.
  int getNumSamples() const { return block->context.num_samples; }
  // Sample 0 of port channel i; i below getNumChannels().
  float* getChannelPointer(int i) {
    return block->audio.getWritePointer(channel_indices[static_cast<std::size_t>(i)], 0);
  }
  const float* getChannelPointer(int i) const {
    return block->audio.getReadPointer(channel_indices[static_cast<std::size_t>(i)], 0);
  }
  // The length that can be read or written in every channel: the block's
  // allocated length.
  int getAllocatedSamples() const { return block->audio.getNumSamples(); }

  // Copies the nominal length of every channel into the same channel of the
  // destination. Throws std::runtime_error, copying nothing, when the
  // nominal lengths differ, the destination has fewer channels, or either
  // block is shorter than the nominal length.
  void copyTo(AudioPort& destination) const;
  // Copies every channel into the buffer's channel of the same number from
  // sample `start` on. Throws std::runtime_error, copying nothing, when that
  // reaches past the buffer.
  void copyTo(Core::AudioBuffer& destination, int start) const;

  const std::shared_ptr<Core::Block>& getBlock() const { return block; }
  const std::vector<int>& getChannelIndices() const { return channel_indices; }

 private:
  std::shared_ptr<Core::Block> block;
  std::vector<int> channel_indices;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
