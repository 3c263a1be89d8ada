// A node's parameter-change port: the parameter-change buffer of one of its
// blocks.
#pragma once

#include <memory>
#include <stdexcept>
#include <utility>

#include "music_dsp/core/block.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class ParameterChangePort {
 public:
  explicit ParameterChangePort(std::shared_ptr<Core::Block> block_) : block(std::move(block_)) {
    if (!block) throw std::invalid_argument("ParameterChangePort needs a block");
  }

  Core::ParameterChanges& getParameterChanges() { return block->parameter_changes; }
  const Core::ParameterChanges& getParameterChanges() const { return block->parameter_changes; }

 private:
  std::shared_ptr<Core::Block> block;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
