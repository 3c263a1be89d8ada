// Layers of the test programs' own, added to the factory through its seam:
// "TestBind name b1,b2 t1,t2" binds its bottoms by name, "TestLoad name
// b1 t1 bytes" also consumes that many weight bytes; each top is a float
// blob of 1 x 1 x 1 x 4. "TestStop" raises its need-more-input flag when run.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/layer.h"
#include "ferrolin/core/layer_factory.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/text_cursor.h"

namespace ferrolin_test {

using namespace ferrolin;

// Empty pieces are dropped: "x,,y" gives two names, and an empty word gives an empty list.
inline std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// A layer that computes nothing and counts its calls instead. ParseParam must run first, since it
// creates the tops that Setup shapes and publishes; the fields are public so that a test can read
// the counters or change a size between passes.
class TestLayer : public Layer {
 public:
  // The tops belong to this layer although the store also holds their pointers; those in inputs_
  // are borrowed and stay untouched here.
  ~TestLayer() override {
    for (Blob* b : tops_) delete b;
  }
  Status ParseParam(const std::string& line) override {
    TextCursor cursor(line);
    // Drops the type word, so the next word is the layer's name.
    cursor.ReadWord();
    layer_name_ = cursor.ReadWord();
    bottoms_ = SplitCommas(cursor.ReadWord());
    top_names_ = SplitCommas(cursor.ReadWord());
    // Both numbers are optional: "TestBind a data a 0 64" sets bytes_ to 0 and output_bytes_ to
    // 64, while a line ending after the tops gives 0 and 16.
    bytes_ = cursor.ReadInt();
    output_bytes_ = cursor.HasMore() ? cursor.ReadInt() : 16;
    for (size_t i = 0; i < top_names_.size(); ++i) tops_.push_back(new Blob());
    return kOk;
  }
  Status BindBottom(const StoreHolder& store) {
    for (const std::string& b : bottoms_) {
      // The key must match the one Setup writes, so the layer producing a bottom has to be set up
      // before this one is bound.
      Blob* blob = store->GetBlob(b + "_output");
      if (blob == nullptr) {
        Diag(kDiagError, "Can not find layer name = %s !!!", b.c_str());
        return kNotFound;
      }
      inputs_.push_back(blob);
    }
    return kOk;
  }
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store) {
    const Status status = BindBottom(store);
    if (status != kOk) return status;
    // Checked before the count is advanced, so a refused layer leaves *consumed as it was.
    if (bytes_ > static_cast<std::int64_t>(weights.size())) return kSizeMismatch;
    *consumed += bytes_;
    return kOk;
  }
  Status Setup(const StoreHolder& store) override {
    ++setups_;
    for (size_t i = 0; i < tops_.size(); ++i) {
      // The size is turned into whole floats: 64 bytes give 16 elements, and 18 would give 4.
      tops_[i]->Reshape(1, 1, 1, output_bytes_ / 4, 4, 0, 4, 0);
      store->SetBlob(top_names_[i] + "_output", tops_[i]);
    }
    return kOk;
  }
  Status Forward() override {
    ++runs_;
    return kOk;
  }
  // Planning sees the first top alone, and SetOutputData likewise places just that one.
  std::int32_t OutputBytes() override { return tops_.empty() ? 0 : tops_[0]->ByteSize(); }
  void SetOutputData(void* data) override {
    if (!tops_.empty()) tops_[0]->SetDataPointer(data);
  }
  void SetWeightOffset(std::int32_t offset) override { weight_offset_ = offset; }
  std::vector<std::string> BottomNames() const { return bottoms_; }
  std::vector<std::string> TopNames() const { return top_names_; }

  std::vector<std::string> bottoms_, top_names_;
  std::vector<Blob*> tops_, inputs_;
  std::int64_t bytes_ = 0;
  std::int32_t output_bytes_ = 16;
  std::int32_t weight_offset_ = -1;
  int setups_ = 0;
  int runs_ = 0;
};

class TestStopLayer : public TestLayer {
 public:
  Status Forward() override {
    ++runs_;
    // Forward still answers kOk; the flag alone carries the stop, and it stays set until a test
    // clears it.
    need_more_input_ = 1;
    return kOk;
  }
};

// Adds the test words once per program.
inline void AddTestLayers() {
  // A function-local static runs the lambda on the first call only, so each test can call this
  // without adding the words twice.
  static const bool added = [] {
    using B = BindKind;
    using R = RecordKind;
    AddLayerEntryForTesting(MakeLayerEntry<TestLayer, B::kBindBottom, R::kOneBottomOneTop>("TestBind"));
    AddLayerEntryForTesting(MakeLayerEntry<TestLayer, B::kBindBottom, R::kBottomListOneTop>("TestBottoms"));
    AddLayerEntryForTesting(MakeLayerEntry<TestLayer, B::kBindBottom, R::kOneBottomTopList>("TestTops"));
    AddLayerEntryForTesting(MakeLayerEntry<TestLayer, B::kBindBottom, R::kBottomListTopList>("TestBoth"));
    AddLayerEntryForTesting(MakeLayerEntry<TestLayer, B::kLoadWeights, R::kNoBottomOneTop>("TestSource"));
    AddLayerEntryForTesting(MakeLayerEntry<TestLayer, B::kLoadWeights, R::kOneBottomOneTop>("TestLoad"));
    AddLayerEntryForTesting(MakeLayerEntry<TestStopLayer, B::kBindBottom, R::kOneBottomOneTop>("TestStop"));
    AddLayerEntryForTesting(PendingLayerEntry("TestPending", B::kBindBottom, R::kOneBottomOneTop));
    return true;
  }();
  (void)added;
}

}  // namespace ferrolin_test
