// One timed change of a processor parameter to a normalised value.
#pragma once

#include <cstdint>

namespace Quillmar {
namespace MusicDSP {
namespace Core {

struct ParameterChange {
  std::int32_t parameter_index = 0;
  // Inside a block: samples from the block start.
  double time = 0.0;
  float normalised_value = 0.0f;
};

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
