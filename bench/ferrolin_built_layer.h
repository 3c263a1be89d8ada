// One inference layer built from its description line over random float
// bottoms, as the network builder would, with an arena of its own for its
// tops; shared by the layer benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer_factory.h"
#include "ferrolin/core/mem_store.h"

namespace kivo_bench {

using ferrolin::Blob;

// Floats as the raw little-endian bytes of a weight buffer.
inline std::vector<std::uint8_t> FloatBytes(const std::vector<float>& v) {
  std::vector<std::uint8_t> bytes(v.size() * 4);
  if (!v.empty()) std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

// Bottoms of n x h x w x channels[i] floats.
struct BuiltLayer {
  BuiltLayer(const std::string& line, const std::vector<std::string>& bottoms, int n, int h,
             int w, const std::vector<int>& channels,
             const std::vector<std::uint8_t>& weights = {}) {
    std::mt19937 rng(57);
    std::uniform_real_distribution<float> dist(-6.0f, 6.0f);
    for (size_t i = 0; i < bottoms.size(); ++i) {
      auto b = std::make_unique<Blob>();
      b->AllocateZero(n, h, w, channels[i], 4, 0, 4, 0);
      for (int k = 0; k < b->Count(); ++k) b->DataAs<float>()[k] = dist(rng);
      store->SetBlob(bottoms[i] + "_output", b.get());
      blobs.push_back(std::move(b));
    }
    const ferrolin::LayerEntry* entry = ferrolin::FindLayerEntry(line.substr(0, line.find(' ')));
    layer = entry->create();
    entry->parse(*layer, line, store);
    std::int64_t consumed = 0;
    ok = entry->bind(*layer, ferrolin::BindArgs{store, ferrolin::WeightView(weights.data(), weights.size()),
                                                &consumed}) ==
             ferrolin::kOk &&
         layer->Setup(store) == ferrolin::kOk;
    top_name = entry->names(*layer).tops.at(0);
    if (ok && layer->OutputBytes() > 0) {
      arena.AllocateZero(1, 1, 1, layer->OutputBytes(), 1, 0, 4, 0);
      layer->SetOutputData(arena.Data());
    }
  }
  std::vector<float> Input(size_t i) const {
    const float* p = blobs[i]->DataAs<float>();
    return std::vector<float>(p, p + blobs[i]->Count());
  }
  float* Output() const { return store->GetBlob(top_name + "_output")->DataAs<float>(); }

  ferrolin::StoreHolder store = std::make_shared<ferrolin::MemStore>();
  std::vector<std::unique_ptr<Blob>> blobs;
  std::shared_ptr<ferrolin::Layer> layer;
  Blob arena;
  std::string top_name;
  bool ok = false;
};

}  // namespace kivo_bench
