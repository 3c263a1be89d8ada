// The table that turns a description's type word into a layer: the class,
// the parser that reads its line, the binding step that connects it to its
// bottoms (and reads its weights), and which of its names the builder
// records. Adding a layer class is adding its row in layer_factory.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"

namespace ferrolin {

enum class BindKind { kBindBottom, kLoadWeights };

enum class RecordKind {
  kOneBottomOneTop,
  kBottomListOneTop,
  kOneBottomTopList,
  kBottomListTopList,
  kNoBottomOneTop,
};

// What a binding step receives: the store and, for layers with weights, the
// weight buffer from the layer's first byte to its end and the count of bytes
// the layer consumed (0 on entry).
struct BindArgs {
  const StoreHolder& store;
  WeightView weights;
  std::int64_t* consumed;
};

struct LayerNames {
  std::vector<std::string> bottoms;
  std::vector<std::string> tops;
};

struct LayerEntry;

// A layer of another class that takes a parsed layer's place, with the row
// whose binding step and names then apply.
struct LayerReplacement {
  std::shared_ptr<Layer> layer;
  const LayerEntry* entry = nullptr;
};

struct LayerEntry {
  const char* word;
  // Null until the class has landed: the word then fails the build.
  std::shared_ptr<Layer> (*create)();
  // Reads the line. The plain parser answers 0 whatever ParseParam says; a
  // dedicated parser's status is examined by the builder.
  Status (*parse)(Layer& layer, const std::string& line, const StoreHolder& store);
  BindKind bind_kind;
  Status (*bind)(Layer& layer, const BindArgs& args);
  RecordKind record;
  LayerNames (*names)(Layer& layer);
  // Asked right after the parse ("InnerProduct" only): an empty result keeps
  // the parsed layer; a non-zero status fails the build.
  LayerReplacement (*replace)(Layer& parsed, const std::string& line, const StoreHolder& store,
                              Status* status) = nullptr;
};

// The entry for a type word, or null.
const LayerEntry* FindLayerEntry(const std::string& word);
// Every type word of the table, in its order (the words of the host guide's
// layer table).
std::vector<std::string> LayerWords();

// Adds words for layers of a test program's own; later words win.
void AddLayerEntryForTesting(const LayerEntry& entry);
void ClearLayerEntriesForTesting();

namespace factory_detail {

inline std::vector<std::string> ToList(std::string name) { return {std::move(name)}; }
inline std::vector<std::string> ToList(std::vector<std::string> names) { return names; }

template <class L>
std::shared_ptr<Layer> Create() {
  return std::make_shared<L>();
}

template <class L>
Status ParseLine(Layer& layer, const std::string& line, const StoreHolder&) {
  static_cast<L&>(layer).ParseParam(line);
  return kOk;
}

template <class L, BindKind B>
Status Bind(Layer& layer, const BindArgs& args) {
  if constexpr (B == BindKind::kBindBottom) {
    return static_cast<L&>(layer).BindBottom(args.store);
  } else {
    return static_cast<L&>(layer).LoadWeights(args.weights, args.consumed, args.store);
  }
}

template <class L, RecordKind R>
LayerNames Names(Layer& layer) {
  L& l = static_cast<L&>(layer);
  LayerNames names;
  if constexpr (R != RecordKind::kNoBottomOneTop) names.bottoms = ToList(l.BottomNames());
  names.tops = ToList(l.TopNames());
  return names;
}

}  // namespace factory_detail

// The row of a landed class parsed by its ParseParam.
template <class L, BindKind B, RecordKind R>
constexpr LayerEntry MakeLayerEntry(const char* word) {
  return LayerEntry{word,        &factory_detail::Create<L>, &factory_detail::ParseLine<L>,
                    B,           &factory_detail::Bind<L, B>, R,
                    &factory_detail::Names<L, R>, nullptr};
}

// The row of a word whose class has not landed yet.
constexpr LayerEntry PendingLayerEntry(const char* word, BindKind b, RecordKind r) {
  return LayerEntry{word, nullptr, nullptr, b, nullptr, r, nullptr, nullptr};
}

}  // namespace ferrolin
