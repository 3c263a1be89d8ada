// Host block lengths for the effect handle tests: 64 lengths from 1 to 1024
// drawn with a fixed seed, cycled by the callers.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace kivotest {

inline std::vector<uint32_t> RandomBlocks(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> length(1, 1024);
  std::vector<uint32_t> blocks(64);
  for (uint32_t& b : blocks) b = length(random);
  return blocks;
}

}  // namespace kivotest
