/*
 * Checks what the Layer base class supplies when a subclass overrides only the required methods,
 * and how an Edge picks the node that receives a gradient. PlainLayer publishes its output blob in
 * the store under its parsed name, so ParseParam has to run before Setup.
 */
#include "ferrolin/core/layer.h"

#include <gtest/gtest.h>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/grad_acc.h"
#include "ferrolin/core/mem_store.h"

namespace ferrolin {
namespace {

// Overrides only what every layer must: its line, its shapes, its output.
class PlainLayer : public Layer {
 public:
  // The layer owns top_ and deletes it, while the store merely gets the pointer; a blob fetched
  // from the store must not be used after the layer is gone.
  PlainLayer() : top_(new Blob()) {}
  ~PlainLayer() override { delete top_; }
  Status ParseParam(const std::string& line) override {
    layer_name_ = line;
    return kOk;
  }
  Status Setup(const StoreHolder& store) override {
    // The shape is set without a buffer: 2 * 3 * 4 elements of 4 bytes make OutputBytes 96, and
    // SetOutputData supplies the memory later.
    top_->Reshape(1, 2, 3, 4, 4, 0, 4, 0);
    store->SetBlob(layer_name_ + "_output", top_);
    return kOk;
  }
  Status Forward() override { return kOk; }
  std::int32_t OutputBytes() override { return top_->ByteSize(); }
  void SetOutputData(void* data) override { top_->SetDataPointer(data); }
  Blob* top_;
};

TEST(LayerBase, DefaultsOfAPlainLayer) {
  auto store = std::make_shared<MemStore>();
  PlainLayer layer;
  EXPECT_EQ(layer.ParseParam("p"), kOk);
  EXPECT_EQ(layer.Setup(store), kOk);
  EXPECT_EQ(layer.NumOutputs(), 1);
  EXPECT_EQ(layer.InPlace(), 0);
  EXPECT_EQ(layer.OutputBytes(), 96);
  EXPECT_EQ(store->GetBlob("p_output"), layer.top_);
  // Starting from an error value shows that the default Backward really writes kOk.
  Status status = kMemoryMissing;
  EXPECT_TRUE(layer.Backward({}, &status).empty());
  EXPECT_EQ(status, kOk);
  EXPECT_FALSE(layer.IsConstant());
  layer.SetConstant(true);
  EXPECT_TRUE(layer.IsConstant());
  EXPECT_EQ(layer.IsInput(), 0);
  EXPECT_EQ(layer.GetNet(), nullptr);
  layer.SetId(7);
  EXPECT_EQ(layer.GetId(), 7);
  layer.SetSkip();
  EXPECT_EQ(layer.Name(), "p");
}

// With role 0 an edge leads to the blob's owner and its output index. With role 1 it leads to the
// blob's gradient accumulator at index 0. An edge without a gradient is invalid.
TEST(LayerBase, EdgesFollowTheBlobRole) {
  PlainLayer producer;
  Blob activation;
  activation.SetOwner(&producer, 2);
  Blob gradient;
  Edge to_layer(&activation, &gradient);
  EXPECT_EQ(to_layer.GetNode(), &producer);
  EXPECT_EQ(to_layer.OutputIndex(), 2);
  EXPECT_TRUE(to_layer.IsValid());
  Blob weight;
  weight.SetRole(1);
  Edge to_acc(&weight, &gradient);
  EXPECT_EQ(to_acc.GetNode(), static_cast<Node*>(weight.GetGradAcc()));
  EXPECT_EQ(to_acc.OutputIndex(), 0);
  EXPECT_FALSE(Edge(&activation, nullptr).IsValid());
}

}  // namespace
}  // namespace ferrolin
