// Builds one layer from its description line over bottoms made by hand, as
// the network builder would (factory row, parse, bind, set up), and gives
// its top a buffer of its own as the memory planner would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer_factory.h"
#include "ferrolin/core/mem_store.h"

namespace ferrolin_test {

using namespace ferrolin;

struct Shape {
  std::int32_t n = 1, h = 1, w = 1, c = 1;
};

// Floats as the raw little-endian bytes of a weight buffer.
inline std::vector<std::uint8_t> FloatBytes(const std::vector<float>& v) {
  std::vector<std::uint8_t> bytes(v.size() * 4);
  if (!v.empty()) std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

class LayerFixture {
 public:
  // A bottom published as name + "_output" holding `values` converted to the
  // type; constant bottoms own their buffer with alloc flag 1.
  Blob* AddBottom(const std::string& name, Shape s, std::int32_t type, std::int32_t fl,
                  const std::vector<float>& values, bool constant = false) {
    auto blob = std::make_unique<Blob>();
    EXPECT_EQ(blob->AllocateZero(s.n, s.h, s.w, s.c, type, fl, 4, constant ? 1 : 0), kOk);
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(blob->Count()); ++i) {
      switch (type) {
        case 1: blob->DataAs<std::int8_t>()[i] = static_cast<std::int8_t>(values[i]); break;
        case 2: blob->DataAs<std::int16_t>()[i] = static_cast<std::int16_t>(values[i]); break;
        default: blob->DataAs<float>()[i] = values[i]; break;
      }
    }
    store->SetBlob(name + "_output", blob.get());
    bottoms.push_back(std::move(blob));
    return bottoms.back().get();
  }

  // The first failing step's status (the parse step's, then bind, setup).
  // The weights are the given ones, else the fixture's own.
  Status Build(const std::string& line, const std::vector<std::uint8_t>& given = {}) {
    const std::vector<std::uint8_t>& bytes_in = given.empty() ? weights : given;
    const std::string word = line.substr(0, line.find(' '));
    entry = FindLayerEntry(word);
    if (entry == nullptr || entry->create == nullptr) return kNotFound;
    layer = entry->create();
    Status status = entry->parse(*layer, line, store);
    if (status != kOk) return status;
    consumed = 0;
    status = entry->bind(*layer, BindArgs{store, WeightView(bytes_in.data(), bytes_in.size()),
                                          &consumed});
    if (status != kOk) return status;
    status = layer->Setup(store);
    if (status != kOk) return status;
    const std::int32_t bytes = layer->OutputBytes();
    if (!layer->IsConstant() && bytes > 0) {
      arena = std::make_unique<Blob>();
      EXPECT_EQ(arena->AllocateZero(1, 1, 1, bytes, 1, 0, 4, 0), kOk);
      layer->SetOutputData(arena->Data());
    }
    return kOk;
  }

  template <class L>
  L& As() {
    return static_cast<L&>(*layer);
  }
  // The blob published under the layer's first top name.
  Blob* Top() const {
    const LayerNames names = entry->names(*layer);
    return store->GetBlob(names.tops.at(0) + "_output");
  }
  template <typename T = float>
  std::vector<T> Values(const Blob* b) const {
    std::vector<T> out(static_cast<size_t>(b->Count()));
    if (!out.empty()) std::memcpy(out.data(), b->Data(), out.size() * sizeof(T));
    return out;
  }
  template <typename T = float>
  std::vector<T> TopValues() const {
    return Values<T>(Top());
  }

  // The weight buffer a layer with weights reads from its first byte, and
  // the bytes it said it consumed.
  std::vector<std::uint8_t> weights;
  std::int64_t consumed = 0;
  StoreHolder store = std::make_shared<MemStore>();
  std::vector<std::unique_ptr<Blob>> bottoms;
  const LayerEntry* entry = nullptr;
  std::shared_ptr<Layer> layer;
  std::unique_ptr<Blob> arena;
};

}  // namespace ferrolin_test
