// After the first pass, the Forward of the shape, recurrent and normalisation layers
// allocates nothing: every table, work buffer and state is made at set-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/allocation_counter_hooks.h"
#include "ferrolin/core/blob.h"
#include "ferrolin/layers/tests/layer_fixture.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"
#include "ferrolin/op/tests/float_test_values.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;

TEST(LayerAllocations, ForwardAllocatesNothingAfterTheFirstPass) {
  const struct {
    const char* line;
    std::int32_t channels;
    size_t weight_floats;
  } cases[] = {
      {"Slice s x 1 1 2 2 a 0 b 0", 4, 0},
      {"Transpose t 0 2 1 3 x t", 4, 0},
      {"Crop c 0 0 0 1 1 2 x c", 4, 0},
      {"Pad2d p 1 1 1 1 x p", 4, 0},
      {"Depth2Space d 2 x d", 4, 0},
      {"Shuffle s 1 2 x s", 4, 0},
      {"UpSampling x x x BILINEAR", 4, 0},
      {"Upsample x 2 nearest 0 1 x x", 4, 0},
      {"OneHot o 3 -1 1 0 3 x o", 1, 0},
      {"GRU g 3 1 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g 1", 4, 2 * (9 * 7 + 12)},
      {"LSTM l 3 1 tanh sigmoid 1 0 0 4 0 0 0 0 0 x l", 4, 2 * 12 * 8},
      {"SRU s 3 1 1 tanh sigmoid 4 0 4 0 x s", 4, 12 * 5},
      {"Softmax s x s", 2, 0},
      {"Softmax s x s", 3, 0},
      {"Softmax s x s", 4, 0},
      {"Normalization n x n 4 0", 4, 0},
      {"SymMean s x s 4 0", 4, 0},
      {"BatchNormalization b 0 0 0 4 0 4 0 4 0 4 0 4 0 x b", 4, 2 * 4},
      {"InstanceNorm i 0 0 0 4 0 4 0 4 0 x i", 4, 0},
      {"LayerNorm l 1 0 0 4 0 4 0 4 0 x l", 4, 2},
      {"Cast c int32 x c", 4, 0},
      {"OnnxOp1 o LogSoftmax x o 4 0 1", 4, 0},
      {"OnnxOp1 o ArgMax x o 4 0 2 1 0", 4, 0},
      {"OnnxOp1 o ReduceMean x o 4 0 1 1 0", 4, 0},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 4, 1, c.channels}, 4, 0, std::vector<float>(16, 0.25f));
    f.weights.assign(c.weight_floats * 4, 0);
    ASSERT_EQ(f.Build(c.line), kOk) << c.line;
    ASSERT_EQ(f.layer->Forward(), kOk) << c.line;
    kivo_test::AllocationCounter counter;
    ASSERT_EQ(f.layer->Forward(), kOk) << c.line;
    EXPECT_EQ(counter.stop(), 0u) << c.line;
  }
}

TEST(NetAllocationThreads, ForwardAllocatesNothingAfterTheFirstPassAtAnyThreadCount) {
  // Every layer here splits its work over the pool: a chain of convolutions,
  // a concatenation by rows and a softmax over positions.
  std::string text = "1 8 0\ndata 1 16 16 8 4 0\n";
  std::vector<std::uint8_t> weights;
  std::string bottom = "data";
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "c" + std::to_string(i);
    text += "Convolution " + name + " 8 3 3 1 1 1 1 1 1 4 0 4 0 4 0 " + bottom + " " + name + "\n";
    ferrolin_test::PutFloats(&weights, ferrolin_test::RandomFloats(72 * 8 + 8, static_cast<unsigned>(i)));
    bottom = name;
  }
  text += "Concat cat 2 c5 c6 cat 4 0\nSoftmax sm cat sm\n";
  for (int threads : {1, 2, 4}) {
    ferrolin_test::FacadeNet net(text, weights, threads);
    ASSERT_EQ(net.init, 0) << threads;
    net.Fill("data", 0.25f);
    ASSERT_EQ(net.facade.Forward(), 0) << threads;
    kivo_test::AllocationCounter counter;
    for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(net.facade.Forward(), 0) << threads;
    EXPECT_EQ(counter.stop(), 0u) << threads << " threads";
  }
}

}  // namespace
}  // namespace ferrolin
