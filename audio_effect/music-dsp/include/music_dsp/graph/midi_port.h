// A node's MIDI port: the MIDI event buffer of one of its blocks.
#pragma once

#include <memory>
#include <stdexcept>
#include <utility>

#include "music_dsp/core/block.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class MidiPort {
 public:
  explicit MidiPort(std::shared_ptr<Core::Block> block_) : block(std::move(block_)) {
    if (!block) throw std::invalid_argument("MidiPort needs a block");
  }

  Core::MidiEventBuffer& getMidiEvents() { return block->midi; }
  const Core::MidiEventBuffer& getMidiEvents() const { return block->midi; }

 private:
  std::shared_ptr<Core::Block> block;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
