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
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
