// The per-network records that the builder fills and that the memory planner
// and the forward pass read: layer names, who produces each top, each
// layer's bottoms, and the arena plan.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ferrolin {

class Layer;

struct ArenaBlock {
  std::int32_t used = 0;
  std::int32_t offset = 0;
  std::int32_t size = 0;
};

class NetGraph {
 public:
  // The producer of a top; a name without an entry is added as produced by
  // layer 0, as an ordered map's subscript does.
  std::int32_t ProducerOf(const std::string& top) { return producer_of[top]; }
  std::int32_t LayerCount() const { return static_cast<std::int32_t>(layers.size()); }

  std::vector<std::string> layer_names;
  std::map<std::string, std::int32_t> index_of;
  std::vector<std::shared_ptr<Layer>> layers;
  std::vector<std::vector<std::string>> bottoms;
  std::map<std::string, std::int32_t> producer_of;
  std::vector<std::string> init_names;
  std::vector<std::int32_t> output_offsets;
  std::int32_t arena_size = 0;
  std::uint32_t weight_bytes = 0;
  std::uint32_t input_count = 0;
};

}  // namespace ferrolin
