// What a processor or node is prepared for: the sample rate and the longest
// block it will be asked to process.
#pragma once

#include <cstdint>

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

struct PreparationSettings {
  double sample_rate = 0.0;
  std::int32_t maximum_block_length = 0;
  // For graph nodes: one past the largest parameter index whose changes any
  // processor of the graph reads or writes, which sizes the parameter
  // changes of every block; -1 when not known (blocks then take any index,
  // in 512 queues).
  std::int32_t parameter_index_limit = -1;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
