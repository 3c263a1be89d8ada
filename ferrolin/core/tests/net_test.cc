#include "ferrolin/core/net.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/core/tests/test_layers.h"

namespace ferrolin {
namespace {

using ferrolin_test::TestLayer;

// A layer of fixed output size for planning.
class SizedLayer : public Layer {
 public:
  SizedLayer(std::string name, std::int32_t bytes, bool in_place = false)
      : bytes_(bytes), in_place_(in_place) {
    layer_name_ = std::move(name);
  }
  std::int32_t OutputBytes() override { return bytes_; }
  std::int32_t InPlace() override { return in_place_ ? 1 : 0; }

 private:
  std::int32_t bytes_;
  bool in_place_;
};

// Names, sizes and bottoms in line order; each layer's top is its name.
NetGraph Graph(const std::vector<std::pair<std::string, std::int32_t>>& layers,
               const std::vector<std::vector<std::string>>& bottoms) {
  NetGraph g;
  for (size_t i = 0; i < layers.size(); ++i) {
    g.layers.push_back(std::make_shared<SizedLayer>(layers[i].first, layers[i].second));
    g.layer_names.push_back(layers[i].first);
    g.producer_of[layers[i].first] = static_cast<std::int32_t>(i);
  }
  g.bottoms = bottoms;
  return g;
}

TEST(NetPlanner, ChainReusesReleasedBlocks) {
  NetGraph g = Graph({{"D", 32}, {"A", 100}, {"B", 64}, {"C", 40}}, {{}, {"D"}, {"A"}, {"B"}});
  ASSERT_TRUE(g.PlanMemory());
  // Blocks of whole 64 bytes: D 64, A 128; B takes D's released block, C
  // the front of A's.
  EXPECT_EQ(g.output_offsets, (std::vector<std::int32_t>{0, 64, 0, 64}));
  EXPECT_EQ(g.arena_size, 192);

  NetGraph kept = Graph({{"D", 32}, {"A", 100}, {"B", 64}, {"C", 40}}, {{}, {"D"}, {"A"}, {"B"}});
  kept.init_names = {"A"};
  ASSERT_TRUE(kept.PlanMemory());
  EXPECT_EQ(kept.output_offsets[3], 192);
  EXPECT_EQ(kept.arena_size, 256);
}

TEST(NetPlanner, BlockRules) {
  NetGraph g;
  std::vector<ArenaBlock> blocks;
  EXPECT_EQ(g.AllocBlock(&blocks, 0), -1);
  EXPECT_EQ(g.AllocBlock(&blocks, -5), -1);
  EXPECT_EQ(g.AllocBlock(&blocks, 1), 0);
  EXPECT_EQ(g.AllocBlock(&blocks, 33), 64);
  EXPECT_EQ(g.arena_size, 128);
  NetGraph::ReleaseBlock(&blocks, 80);  // inside the second block: the last, so removed
  EXPECT_EQ(blocks.size(), 1u);
  NetGraph::ReleaseBlock(&blocks, -1);
  NetGraph::ReleaseBlock(&blocks, 5000);
  EXPECT_EQ(blocks.size(), 1u);
  EXPECT_EQ(g.AllocBlock(&blocks, std::int64_t{1} << 31), -1);
  NetGraph zero = Graph({{"D", 0}, {"A", 0}}, {{}, {"D"}});
  ASSERT_TRUE(zero.PlanMemory());
  EXPECT_EQ(zero.output_offsets[1], 64);  // an empty output still takes one block of 64
}

struct BuiltNet {
  explicit BuiltNet(const std::string& text, const std::vector<std::uint8_t>& weights = {}) {
    ferrolin_test::AddTestLayers();
    status = net.Init(text, WeightView(weights.data(), weights.size()), {});
  }
  TestLayer* Test(const std::string& name) { return dynamic_cast<TestLayer*>(net.FindLayer(name)); }
  Net net;
  Status status;
};

TEST(NetForward, StopRunsOnlyIndependentLayersOnce) {
  BuiltNet b(
      "1 4 0\ndata 1 1 1 4 4 0\n"
      "TestStop S data S\nTestBind C data C\nTestBottoms E C,S E\nTestBind R C R\n");
  ASSERT_EQ(b.status, kOk);
  EXPECT_EQ(b.net.Forward(), kNeedMoreInput);
  EXPECT_TRUE(b.net.NeedsMoreInput());
  EXPECT_EQ(b.Test("C")->runs_, 1);
  EXPECT_EQ(b.Test("R")->runs_, 1);
  EXPECT_EQ(b.Test("E")->runs_, 0);
  // A skipped layer whose flag is still set stops the pass as well.
  ASSERT_EQ(b.net.SkipLayer("S"), kOk);
  EXPECT_EQ(b.net.Forward(), kNeedMoreInput);
  EXPECT_EQ(b.Test("S")->runs_, 1);
  b.Test("S")->SetNeedMoreInput(false);
  EXPECT_EQ(b.net.Forward(), kOk);
  EXPECT_FALSE(b.net.NeedsMoreInput());
  EXPECT_EQ(b.Test("E")->runs_, 1);
  EXPECT_EQ(b.net.SkipLayer("nobody"), kNotFound);
}

TEST(NetForward, SharedDownstreamLayerRunsOnce) {
  // D reads both A and B, which both share S's bottom: listed twice, run once.
  BuiltNet b(
      "1 4 0\ndata 1 1 1 4 4 0\n"
      "TestStop S data S\nTestBind A data A\nTestBind B data B\nTestBottoms D A,B D\n");
  ASSERT_EQ(b.status, kOk);
  EXPECT_EQ(b.net.Forward(), kNeedMoreInput);
  EXPECT_EQ(b.Test("D")->runs_, 1);
}

TEST(NetForward, ArenaIsAlignedAndZeroedOnEveryPlan) {
  BuiltNet b("1 2 0\ndata 1 1 1 4 4 0\nTestBind a data a\nTestBind b a b\n");
  ASSERT_EQ(b.status, kOk);
  std::uint8_t* base = b.net.Store()->ArenaBase();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % 32, 0u);
  Blob* out = b.net.GetBlob("a");
  ASSERT_NE(out, nullptr);
  EXPECT_GE(out->DataAs<std::uint8_t>(), base);
  std::memset(base, 0x55, static_cast<size_t>(b.net.Graph()->arena_size));
  ASSERT_EQ(b.net.PlanArena(), kOk);
  EXPECT_EQ(b.net.Store()->ArenaBase()[0], 0);
}

TEST(NetReshape, PlanFollowsTheOutputs) {
  // "TestBind x data x 0 B" gives x an output of B bytes; the sizes here do
  // not follow the input's area, as a transposed convolution's do not.
  BuiltNet b("1 1 0\ndata 1 10 10 1 4 0\nTestBind a data a 0 64\n");
  ASSERT_EQ(b.status, kOk);
  void* before = b.net.GetBlob("a")->Data();
  EXPECT_EQ(b.net.Reshape(0, 0), kOk);  // first request
  const int setups = b.Test("a")->setups_;
  EXPECT_EQ(b.net.Reshape(0, 0), kOk);  // the same size touches nothing
  EXPECT_EQ(b.Test("a")->setups_, setups);
  EXPECT_EQ(b.net.Reshape(5, 5), kOk);  // smaller area: same plan
  EXPECT_EQ(b.net.GetBlob("a")->Data(), before);
  EXPECT_EQ(b.net.InputBlob()->Width(), 5);
  // Same area, but the output grew beyond its block: re-planned.
  b.Test("a")->output_bytes_ = 4096;
  EXPECT_EQ(b.net.Reshape(25, 1), kOk);
  EXPECT_GE(b.net.Graph()->planned_bytes[1], 4096);
  std::int32_t h = 0, w = 0;
  b.net.GetInputSize(&h, &w);
  EXPECT_EQ(w, 25);
  EXPECT_EQ(h, 1);
}

TEST(NetReshape, TwoInputsFollowAThirdKeepsItsShape) {
  BuiltNet b(
      "3 1 0\nx 1 4 4 1 4 0\ny 1 4 4 2 4 0\nz 1 4 4 3 4 0\nTestBottoms a x,y,z a\n");
  ASSERT_EQ(b.status, kOk);
  ASSERT_EQ(b.net.Reshape(8, 6), kOk);
  EXPECT_EQ(b.net.GetBlob("x")->Width(), 8);
  EXPECT_EQ(b.net.GetBlob("y")->Height(), 6);
  EXPECT_EQ(b.net.GetBlob("z")->Width(), 4);
  EXPECT_EQ(b.net.ReshapeInput(2, 2, 3, "z"), kOk);
  EXPECT_EQ(b.net.GetBlob("z")->Num(), 3);
  EXPECT_EQ(b.net.ReshapeInput(2, 2, 3, "nothing"), kNotFound);
  EXPECT_EQ(b.net.InputNames(), (std::vector<std::string>{"x", "y", "z"}));
}

TEST(NetQueries, NamesCountsAndThreads) {
  BuiltNet b("1 1 0\ndata 1 1 1 4 4 0\nTestBind a data a\n");
  ASSERT_EQ(b.status, kOk);
  EXPECT_EQ(b.net.LayerName(-1), "");
  EXPECT_EQ(b.net.LayerName(2), "");
  EXPECT_EQ(b.net.LayerName(1), "a");
  EXPECT_EQ(b.net.LayerCount(), 2);
  EXPECT_EQ(b.Test("a")->GetNet(), &b.net);
  EXPECT_EQ(b.Test("a")->setups_, 2);  // builder, then the network's pass
  b.net.SetNumThreads(4);
  b.net.SetNumThreads(8);
  EXPECT_EQ(b.net.NumThreads(), 4);
}

TEST(NetInit, FailuresAnswerTheirStatus) {
  ferrolin_test::DiagCapture capture;
  EXPECT_EQ(BuiltNet("0 1 0\n").status, kSizeMismatch);
  // A layer that refuses its shapes fails the build.
  EXPECT_EQ(BuiltNet("1 1 0\ndata 1 1 2 4 4 0\nMatrixMul m data 0 data 1 m 4 0\n").status,
            kSizeMismatch);
}

}  // namespace
}  // namespace ferrolin
