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
class MemStore;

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

  // Gives every layer's output an offset in the arena, reusing a block once
  // its last reader has been placed; false when the arena would pass 2^31.
  bool PlanMemory();
  // The offset of a block of size bytes (rounded up to 32), or -1.
  std::int32_t AllocBlock(std::vector<ArenaBlock>* blocks, std::int64_t size);
  static void ReleaseBlock(std::vector<ArenaBlock>* blocks, std::int32_t offset);
  // The layers that still run after the layer at `stop` halted a pass: those
  // sharing one of its bottoms, and what reads them but not it.
  void CollectIndependent(std::int32_t stop, std::vector<std::int32_t>* result);
  void CollectDownstream(std::int32_t stop, const std::string& name,
                         std::vector<std::int32_t>* result);

  // Appends one loss layer per line to *layers and to these records, each
  // parsed, bound and set up; false, after saying why, at the first line
  // that fails (the layers before it stay attached).
  bool AttachLoss(const std::vector<std::string>& lines, std::vector<std::shared_ptr<Layer>>* layers,
                  const std::shared_ptr<MemStore>& store);

  std::vector<std::string> layer_names;
  // The type word of every layer, in layer order (inputs "Data" or "DataV2").
  std::vector<std::string> layer_types;
  // Each layer's line in the description (1 the first line), in layer order.
  std::vector<std::int32_t> layer_lines;
  std::map<std::string, std::int32_t> index_of;
  std::vector<std::shared_ptr<Layer>> layers;
  std::vector<std::vector<std::string>> bottoms;
  std::map<std::string, std::int32_t> producer_of;
  std::vector<std::string> init_names;
  std::vector<std::int32_t> output_offsets;
  // The block size each layer's output was planned with.
  std::vector<std::int32_t> planned_bytes;
  std::int32_t arena_size = 0;
  std::uint32_t weight_bytes = 0;
  std::uint32_t input_count = 0;
};

}  // namespace ferrolin
