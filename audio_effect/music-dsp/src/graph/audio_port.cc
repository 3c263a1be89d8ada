/*
 * Gives a view of chosen channels in a shared audio block and copies their samples to another port
 * or to a plain buffer. The constructors make sure that the block exists and the indices fit it at
 * that moment. Both copies check all sizes before touching a sample, so a refused copy leaves the
 * destination unchanged.
 */
#include "music_dsp/graph/audio_port.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

std::vector<int> allChannels(const Core::Block& block) {
  std::vector<int> indices(static_cast<std::size_t>(block.audio.getNumChannels()));
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<int>(i);
  return indices;
}

}  // namespace

AudioPort::AudioPort(std::shared_ptr<Core::Block> block_) : block(std::move(block_)) {
  // The parameter has been moved from by now, so the check has to look at the member.
  if (!block) throw std::invalid_argument("AudioPort needs a block");
  channel_indices = allChannels(*block);
}

AudioPort::AudioPort(std::shared_ptr<Core::Block> block_, std::vector<int> channel_indices_)
    : block(std::move(block_)), channel_indices(std::move(channel_indices_)) {
  if (!block) throw std::invalid_argument("AudioPort needs a block");
  const int available = block->audio.getNumChannels();
  // Order and duplicates are not restricted, and an empty list gives a port without channels. For
  // a block with 2 channels, 0 and 1 pass while 2 and -1 throw.
  for (const int index : channel_indices) {
    if (index < 0 || index >= available) {
      throw std::runtime_error(std::string("Can't construct an AudioPort ") +
                               "referencing block channel index " + std::to_string(index) +
                               " for a block with only " + std::to_string(available) + " channels");
    }
  }
}

void AudioPort::copyTo(AudioPort& destination) const {
  const int n = getNumSamples();
  if (n != destination.getNumSamples()) {
    throw std::runtime_error(
        "AudioPort cannot copy channel data to an AudioPort with a different number of samples "
        "in its block");
  }
  // A destination with more channels is accepted; its extra channels keep their content.
  if (destination.getNumChannels() < getNumChannels()) {
    throw std::runtime_error(
        "AudioPort cannot copy channel data to an AudioPort with fewer channels");
  }
  // This follows the shape checks, so even a port without channels throws when the sample counts
  // differ.
  if (getNumChannels() == 0 || n <= 0) return;
  // The block's sample count is tested apart from its allocated size, since copying more than is
  // allocated would run past the end of the memory.
  if (n > getAllocatedSamples() || n > destination.getAllocatedSamples()) {
    throw std::runtime_error(
        "AudioPort cannot copy channel data beyond the allocated samples of its blocks");
  }
  for (int i = 0; i < getNumChannels(); ++i) {
    std::copy_n(getChannelPointer(i), n, destination.getChannelPointer(i));
  }
}

void AudioPort::copyTo(Core::AudioBuffer& destination, int start) const {
  const int n = getNumSamples();
  // The sum is widened because a start near the int maximum plus n would overflow int and could
  // slip past the bound.
  if (start < 0 || static_cast<long long>(start) + n > destination.getNumSamples() ||
      getNumChannels() > destination.getNumChannels()) {
    throw std::runtime_error(
        "AudioPort cannot copy channel data beyond the sample bounds of a destination "
        "AudioBuffer");
  }
  if (getNumChannels() == 0 || n <= 0) return;
  if (n > getAllocatedSamples()) {
    throw std::runtime_error(
        "AudioPort cannot copy channel data beyond the allocated samples of its blocks");
  }
  for (int i = 0; i < getNumChannels(); ++i) {
    std::copy_n(getChannelPointer(i), n, destination.getWritePointer(i, start));
  }
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
