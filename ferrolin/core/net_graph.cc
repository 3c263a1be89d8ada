/*
 * Extends a built network with loss layers, lays out one arena for the layer outputs, and finds
 * which layers can still run after one has halted. The records are parallel vectors indexed by
 * layer position, so attaching has to keep names, layers and bottoms in step for the planner and
 * the collectors that walk them by index. Planning goes through the layers in order, takes a block
 * for each output and gives blocks back once their last reader is placed. The resulting offsets
 * hold only for the layers present at that time.
 */
#include "ferrolin/core/net_graph.h"

#include <algorithm>
#include <limits>

#include "ferrolin/core/diag.h"
#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/text_cursor.h"
#include "ferrolin/layers/binary_cross_entropy_layer.h"
#include "ferrolin/layers/sigmoid_binary_cross_entropy_layer.h"

namespace ferrolin {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The losses training may attach to a built network, by type word.
std::shared_ptr<LossLayer> CreateAttachedLoss(const std::string& word) {
  if (word == "BinaryCrossEntropy") return std::make_shared<BinaryCrossEntropyLayer>();
  if (word == "SigmoidBinaryCrossEntropy") return std::make_shared<SigmoidBinaryCrossEntropyLayer>();
  return nullptr;
}

}  // namespace

bool NetGraph::AttachLoss(const std::vector<std::string>& lines,
                          std::vector<std::shared_ptr<Layer>>* layers,
                          const std::shared_ptr<MemStore>& store) {
  // New layers continue the numbering: with 10 layers present, the first line becomes layer 10 and
  // the second layer 11.
  auto index = static_cast<std::int32_t>(layers->size());
  for (const std::string& line : lines) {
    TextCursor words(line);
    const std::string type = words.ReadWord();
    const std::string name = words.ReadWord();
    layer_names.push_back(name);
    index_of[name] = index;
    // A failing line leaves no record behind: the names stay aligned with
    // the layers, which the planner and the forward pass index together.
    auto fail = [&] {
      layer_names.pop_back();
      index_of.erase(name);
      return false;
    };
    std::shared_ptr<LossLayer> layer = CreateAttachedLoss(type);
    if (layer == nullptr) {
      Diag(kDiagError, "Layer not implemented %s", line.c_str());
      return fail();
    }
    layer->ParseParam(line);
    // Both steps have to pass before the layer enters the lists below, so a failure here leaves no
    // entry for it in layers, producers or bottoms.
    if (layer->BindBottom(store) != 0) return fail();
    if (layer->Setup(store) != 0) return fail();
    layers->push_back(layer);
    producer_of[layer->TopNames()] = index;
    bottoms.push_back({layer->BottomNames()});
    layer->SetId(index);
    ++index;
    // The graph holds its own copy of the list, refreshed per line so that it still matches the
    // names when a later line fails.
    this->layers = *layers;
  }
  return true;
}

// First fit over blocks kept in offset order without gaps; a new block is appended only when no
// free one is large enough.
std::int32_t NetGraph::AllocBlock(std::vector<ArenaBlock>* blocks, std::int64_t size) {
  if (size <= 0) return -1;
  // Computed in 64 bits so the range check below sees the real value; with an alignment of 32, 100
  // bytes become 128.
  const std::int64_t rounded = (size + kArenaAlign - 1) / kArenaAlign * kArenaAlign;
  if (rounded > std::numeric_limits<std::int32_t>::max()) return -1;
  const auto r = static_cast<std::int32_t>(rounded);
  for (size_t i = 0; i < blocks->size(); ++i) {
    ArenaBlock& block = (*blocks)[i];
    if (block.used || block.size < r) continue;
    block.used = 1;
    // The part not needed stays free as its own block: taking 64 from a free 192 at offset 32
    // leaves 128 free at offset 96.
    if (block.size > r) {
      const ArenaBlock rest{0, block.offset + r, block.size - r};
      block.size = r;
      blocks->insert(blocks->begin() + static_cast<std::ptrdiff_t>(i) + 1, rest);
    }
    // Indexed afresh, because the insert may have moved the storage that `block` refers to.
    return (*blocks)[i].offset;
  }
  const std::int64_t offset =
      blocks->empty() ? 0 : static_cast<std::int64_t>(blocks->back().offset) + blocks->back().size;
  if (offset + r > std::numeric_limits<std::int32_t>::max()) return -1;
  blocks->push_back(ArenaBlock{1, static_cast<std::int32_t>(offset), r});
  // Keeps the highest end ever reached; releasing blocks does not lower it.
  arena_size = std::max(arena_size, static_cast<std::int32_t>(offset + r));
  return static_cast<std::int32_t>(offset);
}

// Frees the block that contains the offset and merges it with free neighbours, so two free blocks
// never lie side by side. A negative offset, or one in no used block, changes nothing.
void NetGraph::ReleaseBlock(std::vector<ArenaBlock>* blocks, std::int32_t offset) {
  if (offset < 0) return;
  size_t i = 0;
  for (; i < blocks->size(); ++i) {
    const ArenaBlock& b = (*blocks)[i];
    if (b.used && b.offset <= offset && offset < b.offset + b.size) break;
  }
  if (i == blocks->size()) return;
  (*blocks)[i].used = 0;
  if (i > 0 && !(*blocks)[i - 1].used) {
    (*blocks)[i - 1].size += (*blocks)[i].size;
    blocks->erase(blocks->begin() + static_cast<std::ptrdiff_t>(i));
    --i;
  }
  if (i + 1 < blocks->size() && !(*blocks)[i + 1].used) {
    (*blocks)[i].size += (*blocks)[i + 1].size;
    blocks->erase(blocks->begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
  // A free block at the end is dropped, so the last block is in use between calls and the next
  // append starts right behind it.
  if (i + 1 == blocks->size()) blocks->pop_back();
}

bool NetGraph::PlanMemory() {
  const size_t n = std::min(layer_names.size(), layers.size());
  std::vector<std::int32_t> refs(n, 0);
  output_offsets.assign(n, -1);
  planned_bytes.assign(n, 0);
  std::vector<ArenaBlock> blocks;
  auto producer = [&](const std::string& name) -> size_t {
    // A name without a usable producer counts as layer 0 in both passes below, which keeps the
    // counts balanced.
    const std::int32_t p = ProducerOf(name);
    return p >= 0 && static_cast<size_t>(p) < n ? static_cast<size_t>(p) : 0;
  };
  auto bottoms_of = [&](size_t i) -> const std::vector<std::string>& {
    static const std::vector<std::string> kNone;
    return i < bottoms.size() ? bottoms[i] : kNone;
  };
  // Counts the reads of each output. The placing loop has to take off exactly what is added here,
  // in-place inputs included, or a block would be reused too early or never.
  for (size_t i = 0; i < n; ++i) {
    for (const std::string& b : bottoms_of(i)) {
      const size_t p = producer(b);
      ++refs[p];
      // An in-place layer's readers also keep its input alive (one level).
      if (layers[p]->InPlace()) {
        for (const std::string& b2 : bottoms_of(p)) ++refs[producer(b2)];
      }
    }
  }
  auto release = [&](size_t i) {
    if (refs[i] != 0) return;
    // Outputs listed in init_names keep their block for the whole plan, even after their last
    // reader.
    if (std::find(init_names.begin(), init_names.end(), layers[i]->Name()) != init_names.end()) {
      return;
    }
    ReleaseBlock(&blocks, output_offsets[i]);
  };
  for (size_t k = 0; k < n; ++k) {
    std::int64_t size = layers[k]->OutputBytes();
    // An empty output still takes one aligned block, so each layer gets a valid offset.
    if (size <= 0) size = 1;
    // The output is placed before its inputs are released, so it cannot overlap anything the layer
    // reads.
    output_offsets[k] = AllocBlock(&blocks, size);
    if (output_offsets[k] < 0) return false;
    planned_bytes[k] = static_cast<std::int32_t>((size + kArenaAlign - 1) / kArenaAlign * kArenaAlign);
    // Only a read can lead to a release, so an output without readers, such as a final result,
    // keeps its block.
    for (const std::string& g : bottoms_of(k)) {
      const size_t h = producer(g);
      --refs[h];
      if (layers[h]->InPlace()) {
        for (const std::string& u : bottoms_of(h)) {
          const size_t v = producer(u);
          --refs[v];
          release(v);
        }
      }
      release(h);
    }
  }
  return true;
}

void NetGraph::CollectIndependent(std::int32_t stop, std::vector<std::int32_t>* result) {
  if (stop < 0 || static_cast<size_t>(stop) >= bottoms.size()) return;
  std::vector<std::int32_t> first;
  for (const std::string& q : bottoms[static_cast<size_t>(stop)]) {
    for (size_t j = static_cast<size_t>(stop) + 1; j < bottoms.size(); ++j) {
      if (Contains(bottoms[j], q)) first.push_back(static_cast<std::int32_t>(j));
    }
  }
  // Siblings go in before any is followed. One that also reads another sibling is then found
  // already listed, and its own turn in this loop collects its readers.
  result->insert(result->end(), first.begin(), first.end());
  for (std::int32_t j : first) {
    if (static_cast<size_t>(j) < layers.size()) {
      CollectDownstream(stop, layers[static_cast<size_t>(j)]->Name(), result);
    }
  }
}

// Follows readers by layer name. If layer 2 halted, 3 shares its input, 4 reads 3, and 5 reads
// both 4 and 2, then 4 is added and 5 is left out.
void NetGraph::CollectDownstream(std::int32_t stop, const std::string& name,
                                 std::vector<std::int32_t>* result) {
  const std::string& stopped = layer_names.at(static_cast<size_t>(stop));
  for (size_t j = static_cast<size_t>(stop) + 1; j < bottoms.size(); ++j) {
    if (!Contains(bottoms[j], name) || Contains(bottoms[j], stopped)) continue;
    const auto index = static_cast<std::int32_t>(j);
    // A layer already listed has had its readers collected: following it
    // again would only repeat them (and multiply along every path).
    const bool listed = std::find(result->begin(), result->end(), index) != result->end();
    result->push_back(index);
    if (!listed && j < layer_names.size()) CollectDownstream(stop, layer_names[j], result);
  }
}

}  // namespace ferrolin
