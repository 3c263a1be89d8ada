/*
 * Checks how BuildNet turns a text description and a weight buffer into layers, a graph and a
 * filled store. The text has an optional storage line, a line with the input count, layer count
 * and check value, then the input lines and the layer lines. Layers take their weights from the
 * buffer in the order of their lines, and a check value other than 0 must follow the last weight.
 * The helper Build runs one such description and hands back everything it produced, so that a test
 * can inspect the graph or the layers.
 */
#include "ferrolin/core/net_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/memory_budget.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/core/tests/test_layers.h"
#include "ferrolin/layers/const_layer.h"

namespace ferrolin {
namespace {

using ferrolin_test::DiagCapture;
using ferrolin_test::TestLayer;

struct Built {
  NetGraph graph;
  std::vector<std::shared_ptr<Layer>> layers;
  StoreHolder store = std::make_shared<MemStore>();
  bool ok = false;
  // The result is null if layer i is of another class, and at() throws if there is no such layer.
  // Inputs count too, so the first layer line after one input has index 1.
  TestLayer* Test(size_t i) { return dynamic_cast<TestLayer*>(layers.at(i).get()); }
};

Built Build(const std::string& text, const std::vector<std::uint8_t>& weights = {}) {
  // The Test words have to be known before BuildNet meets them in the text. This runs again on
  // each build, so it must tolerate repeated calls.
  ferrolin_test::AddTestLayers();
  Built b;
  b.ok = BuildNet(&b.graph, text, WeightView(weights.data(), weights.size()), &b.layers, b.store,
                  {});
  return b;
}

// The padding stands in for the weights, so the check value lands right behind them, in host byte
// order.
std::vector<std::uint8_t> Int32Bytes(std::int32_t v, size_t padding_before) {
  std::vector<std::uint8_t> bytes(padding_before, 0);
  bytes.resize(padding_before + 4);
  std::memcpy(bytes.data() + padding_before, &v, 4);
  return bytes;
}

// The whole word matters for some letters and not for others: F and F8 give 6 but F16 gives 8, and
// C gives 0 but C16 gives 5, while anything after A is ignored. The line may also be left out.
TEST(NetBuilderDescription, StorageLineSelectsTheEncoding) {
  const struct { const char* first; std::int32_t mode; } cases[] = {
      {"F16\n", 8}, {"F\n", 6}, {"F8\n", 6}, {"C16\n", 5}, {"D16\n", 5},
      {"C\n", 0},   {"A\n", 1}, {"Axyz\n", 1}, {"B\n", 2},  {"E\n", 5},
  };
  for (const auto& c : cases) {
    Built b = Build(std::string(c.first) + "1 1 0\ndata 1 1 1 4 4 0\nTestBind a data a\n");
    EXPECT_TRUE(b.ok) << c.first;
    EXPECT_EQ(b.store->NetMode(), c.mode) << c.first;
  }
  EXPECT_TRUE(Build("1 1 0\ndata 1 1 1 4 4 0\nTestBind a data a\n").ok);
}

TEST(NetBuilderDescription, CountsLine) {
  for (const char* counts : {"0 5 0\n", "1 0 0\n", "-1 3 0\n", "1 -2 0\n"}) {
    DiagCapture capture;
    EXPECT_FALSE(Build(counts).ok) << counts;
    // The message repeats the line with its own line break, and the capture adds another, hence
    // the extra one here.
    EXPECT_EQ(capture.text(), std::string("config error!!! ") + counts + "\n");
  }
  const std::string body = "data 1 1 1 4 4 0\nTestBind a data a\nTestBind b a b\nTestBind c b c\n";
  DiagCapture capture;
  EXPECT_FALSE(Build("1 3 -7\n" + body).ok);  // W = -7 and no check value behind the weights
  EXPECT_EQ(capture.text(), "weight not match net !!!\n");
  EXPECT_TRUE(Build("1 3 -7\n" + body, Int32Bytes(-7, 0)).ok);
  // The numbers may be written with labels in front. The four layers are the input and the three
  // lines, and a check value of 0 asks for none in the buffer.
  Built words = Build("in=1 layers=3 check=0\n" + body);
  EXPECT_TRUE(words.ok);
  EXPECT_EQ(words.layers.size(), 4u);
  EXPECT_EQ(words.graph.input_count, 1u);
}

TEST(NetBuilderDescription, UnknownWordsAndMissingLines) {
  {
    DiagCapture capture;
    EXPECT_FALSE(Build("1 1 0\ndata 1 1 1 4 4 0\nrelu r data r\n").ok);
    EXPECT_EQ(capture.text(),
              "Layer not implemented relu r data r (line 3 of the network description)\n");
  }
  {
    DiagCapture capture;
    // Two layers are promised but one is given, so the builder reports an empty line at number 4,
    // where the second should be.
    EXPECT_FALSE(Build("1 2 0\ndata 1 1 1 4 4 0\nTestBind a data a\n").ok);
    EXPECT_EQ(capture.text(), "Layer not implemented  (line 4 of the network description)\n");
  }
  {
    // A word of the format whose class has not landed.
    DiagCapture capture;
    EXPECT_FALSE(Build("1 1 0\ndata 1 1 1 4 4 0\nTestPending s data s\n").ok);
    EXPECT_NE(capture.text().find("Layer not implemented TestPending"), std::string::npos);
  }
  {
    DiagCapture capture;
    EXPECT_FALSE(Build("F\n1 1 0\ndata 1 1 1 4 4 0\nTestBind a nowhere a\n").ok);
    EXPECT_EQ(capture.text(),
              "Can not find layer name = nowhere !!! (line 4 of the network description)\n");
  }
  // Huge counts with few lines fail at the first missing line.
  EXPECT_FALSE(Build("1 2000000000 0\ndata 1 1 1 4 4 0\n").ok);
  EXPECT_FALSE(Build("2000000000 1 0\ndata 1 1 1 4 4 0\n").ok);
}

TEST(NetBuilderDescription, NamesOfInputsAndLayers) {
  // A single input is named "data" whatever its line says, yet the layer can still refer to it as
  // "input". With two inputs the written names stay, and neither is entered as a producer.
  Built one = Build("1 1 0\ninput 1 1 1 4 4 0\nTestBind a input a\n");
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(one.graph.layer_names[0], "data");
  EXPECT_EQ(one.graph.producer_of.at("data"), 0);

  Built two = Build("2 1 0\nx 1 1 1 4 4 0\ny 1 1 1 4 4 0\nTestBottoms a x,y a\n");
  ASSERT_TRUE(two.ok);
  EXPECT_EQ(two.graph.layer_names[0], "x");
  EXPECT_EQ(two.graph.layer_names[1], "y");
  EXPECT_EQ(two.graph.index_of.at("y"), 1);
  EXPECT_EQ(two.graph.producer_of.count("x"), 0u);
  EXPECT_EQ(two.graph.producer_of.count("y"), 0u);

  // Repeated names are allowed and the later one wins: both "a" and the tensor "t" lead to layer
  // 2. Consumers of "t" that come later therefore read the second layer's output.
  Built same = Build("1 2 0\ndata 1 1 1 4 4 0\nTestBind a data t\nTestBind a t t\n");
  ASSERT_TRUE(same.ok);
  EXPECT_EQ(same.graph.layer_names, (std::vector<std::string>{"data", "a", "a"}));
  EXPECT_EQ(same.graph.index_of.at("a"), 2);
  EXPECT_EQ(same.graph.producer_of.at("t"), 2);
  EXPECT_EQ(same.layers[2]->GetId(), 2);
}

// The words differ in whether they take one or several inputs and outputs. Every listed output
// must lead back to its layer, such as c1 and c2 to 3, and a source has an entry in bottoms that
// is empty, so indices stay in step with the layers.
TEST(NetBuilderDescription, RecordingKinds) {
  Built b = Build(
      "1 5 0\ndata 1 1 1 4 4 0\n"
      "TestBind a data a\n"
      "TestBottoms b data,a b\n"
      "TestTops c b c1,c2\n"
      "TestBoth d c1,c2 d1,d2\n"
      "TestSource k , k 0\n");
  ASSERT_TRUE(b.ok);
  const auto& g = b.graph;
  EXPECT_EQ(g.bottoms[1], (std::vector<std::string>{"data"}));
  EXPECT_EQ(g.bottoms[2], (std::vector<std::string>{"data", "a"}));
  EXPECT_EQ(g.bottoms[3], (std::vector<std::string>{"b"}));
  EXPECT_EQ(g.producer_of.at("c1"), 3);
  EXPECT_EQ(g.producer_of.at("c2"), 3);
  EXPECT_EQ(g.bottoms[4], (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(g.producer_of.at("d2"), 4);
  EXPECT_TRUE(g.bottoms[5].empty());
  EXPECT_EQ(g.producer_of.at("k"), 5);
}

TEST(NetBuilderDescription, WeightOffsetsAndCheck) {
  // The first TestLoad takes bytes 0 to 7, TestBind takes none, so the second TestLoad also starts
  // at 8 and ends at 20, where the check value is read.
  const std::string text =
      "1 3 1234\ndata 1 1 1 4 4 0\nTestLoad a data a 8\nTestBind b a b\nTestLoad c b c 12\n";
  std::vector<std::uint8_t> weights = Int32Bytes(1234, 20);
  Built b = Build(text, weights);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.Test(1)->weight_offset_, 0);
  EXPECT_EQ(b.Test(2)->weight_offset_, 8);
  EXPECT_EQ(b.Test(3)->weight_offset_, 8);
  EXPECT_EQ(b.graph.weight_bytes, 20u);

  DiagCapture capture;
  EXPECT_FALSE(Build(text, Int32Bytes(1235, 20)).ok);
  EXPECT_EQ(capture.text(), "weight not match net !!!\n");
  // The check value would lie past the buffer's end.
  weights.resize(22);
  EXPECT_FALSE(Build(text, weights).ok);
  // A layer whose records would run past the end fails its binding step.
  EXPECT_FALSE(Build(text, std::vector<std::uint8_t>(10)).ok);
  EXPECT_TRUE(Build("1 1 0\ndata 1 1 1 4 4 0\nTestLoad a data a 8\n",
                    std::vector<std::uint8_t>(8)).ok);
}

TEST(NetBuilderDescription, ConstantConsumesItsRecord) {
  std::vector<std::uint8_t> weights(32);
  for (int i = 0; i < 8; ++i) {
    const float v = 0.5f * i;
    std::memcpy(weights.data() + 4 * i, &v, 4);
  }
  // The record is 1 * 1 * 1 * 8 elements of 4 bytes, so all 32 bytes are consumed.
  Built b = Build("1 1 0\ndata 1 1 1 4 4 0\nConstant k 4 1 1 1 8 kt 4 0\n", weights);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.graph.weight_bytes, 32u);
  auto* k = dynamic_cast<ConstLayer*>(b.layers[1].get());
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->IsConstant());
  // A constant reports no output bytes although its tensor holds 32, because that tensor already
  // has its values and needs no output memory from outside.
  EXPECT_EQ(k->OutputBytes(), 0);
  EXPECT_EQ(b.store->GetBlob("kt_output"), k->Top());
  EXPECT_EQ(k->Top()->DataAs<float>()[7], 3.5f);
  EXPECT_EQ(k->Top()->AllocFlag(), 1);
  EXPECT_EQ(b.graph.producer_of.at("kt"), 1);
  // A record cut short fails the build instead of reading past it.
  EXPECT_FALSE(
      Build("1 1 0\ndata 1 1 1 4 4 0\nConstant k 4 1 1 1 8 kt 4 0\n", std::vector<std::uint8_t>(31))
          .ok);
}

TEST(NetBuilderDescription, BudgetRefusesHugeTensors) {
  MemoryBudget budget;
  budget.limit = 1 << 20;
  ScopedMemoryBudget scope(&budget);
  // The tensor would take 1000 * 1000 * 100 * 4 = 400,000,000 bytes against a limit of 1,048,576.
  // The build has to return false, not crash, and the budget must stay in scope while it runs.
  EXPECT_FALSE(Build("1 1 0\ndata 1 1 1 4 4 0\nConstant k 4 1 1000 1000 100 kt 4 0\n",
                     std::vector<std::uint8_t>(64))
                   .ok);
}

}  // namespace
}  // namespace ferrolin
