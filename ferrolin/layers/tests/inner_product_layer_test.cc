#include "ferrolin/layers/inner_product_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "ferrolin/core/blob.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/tests/float_test_values.h"

namespace ferrolin {
namespace {

using ferrolin_test::PutFloats;

// One inner product over a bottom blob of its own, weights stored raw.
struct Fixture {
  Fixture(const std::string& line, int n, int h, int w, int c, int type, int fl,
          const std::vector<float>& weights, const std::vector<float>& bias = {}) {
    bottom.AllocateZero(n, h, w, c, type, fl, 4, 1);
    store->SetBlob("x_output", &bottom);
    layer.ParseParam(line);
    PutFloats(&record, weights);
    PutFloats(&record, bias);
    load = layer.LoadWeights(WeightView(record.data(), record.size()), &consumed, store);
    if (load != kOk) return;
    setup = layer.Setup(store);
    out.assign(static_cast<size_t>(layer.OutputBytes()) / 4, -99.0f);
    layer.SetOutputData(out.data());
  }
  StoreHolder store = std::make_shared<MemStore>();
  Blob bottom;
  InnerProductLayer layer;
  std::vector<std::uint8_t> record;
  std::int64_t consumed = 0;
  Status load = kOk, setup = kOk;
  std::vector<float> out;
};

TEST(InnerProductLayerRules, RunAsConvQuestion) {
  auto store = std::make_shared<MemStore>();
  const struct { int n; int as_conv; bool expected; } cases[] = {
      {1, 1, true}, {1, 0, false}, {4, 1, false}};
  for (const auto& c : cases) {
    Blob bottom;
    bottom.Reshape(c.n, 1, 1, 256, 4, 0, 4, 0);
    store->SetBlob("x_output", &bottom);
    InnerProductLayer layer;
    layer.ParseParam("InnerProduct fc 8 0 0 4 0 4 0 4 0 x fc k " + std::to_string(c.as_conv));
    EXPECT_EQ(layer.CanRunAsConv(store), c.expected) << c.n << " " << c.as_conv;
  }
}

TEST(InnerProductLayerRules, NamesConsumedBytesAndChecks) {
  std::vector<float> w(160, 0.0f), b(10, 0.0f);
  Fixture f("InnerProduct fc1 10 1 0 4 0 4 0 4 0 x fc1", 1, 1, 1, 16, 4, 0, w, b);
  ASSERT_EQ(f.load, kOk);
  EXPECT_EQ(f.consumed, 680);
  EXPECT_EQ(f.layer.Weights()->Name(), "fc1/kernel:0");
  EXPECT_NE(f.store->GetWeightBlob("gradients/fc1/kernel:0"), nullptr);
  EXPECT_NE(f.store->GetWeightBlob("fc1/bias:0"), nullptr);
  EXPECT_NE(f.store->GetWeightBlob("x_diff"), nullptr);

  ferrolin_test::DiagCapture capture;
  InnerProductLayer zero;
  zero.ParseParam("InnerProduct z 0 0 0 4 0 4 0 4 0 x z");
  zero.CheckParam();
  EXPECT_NE(capture.text().find("z parameters error.\n"), std::string::npos);
  EXPECT_NE(capture.text().find("num_kernel = 0, bias = 4, weight = 4, top = 4, bottom = 0\n"),
            std::string::npos);
  capture.Clear();
  InnerProductLayer renamed;
  renamed.ParseParam("InnerProduct a 1 0 0 4 0 4 0 4 0 x b");
  EXPECT_EQ(renamed.TopNames(), "a");
  EXPECT_EQ(capture.text(), "ERROR!! layer_name top_name should same a, b!!\n");
  EXPECT_EQ(renamed.ToConvolutionLine(),
            "Convolution a 1 1 1 1 1 0 0 0 0 4 0 4 0 4 0 x a\n");
}

TEST(InnerProductLayerRules, FixedPointBottomAndRectifier) {
  // 64 at fl 7 is 0.5; weights 1 and -1: outputs 0.5 and -0.5 -> 0.
  Fixture f("InnerProduct fc 2 0 1 4 0 4 0 4 0 x fc", 1, 1, 1, 1, 1, 7, {1.0f, -1.0f});
  ASSERT_EQ(f.load, kOk);
  ASSERT_EQ(f.setup, kOk);
  f.bottom.DataAs<std::int8_t>()[0] = 64;
  ASSERT_EQ(f.layer.Forward(), kOk);
  EXPECT_EQ(f.out[0], 0.5f);
  EXPECT_EQ(f.out[1], 0.0f);
}

TEST(InnerProductLayerRules, ScaledFloatBottomIsLeftUnchanged) {
  Fixture f("InnerProduct fc 1 0 0 4 0 4 0 4 0 x fc", 1, 1, 1, 2, 4, 1, {1.0f, 1.0f});
  ASSERT_EQ(f.setup, kOk);
  f.bottom.DataAs<float>()[0] = 2.0f;
  f.bottom.DataAs<float>()[1] = 4.0f;
  ASSERT_EQ(f.layer.Forward(), kOk);
  ASSERT_EQ(f.layer.Forward(), kOk);  // a second run gives the same
  EXPECT_EQ(f.out[0], 3.0f);
  EXPECT_EQ(f.bottom.DataAs<float>()[0], 2.0f);
}

TEST(InnerProductLayerRules, IntegerBiasIsReadAsItsOwnType) {
  // Raw int8 weights (fl 2) and an int16 bias record of exactly N values
  // (fl 0): aligned by t = 2 + 0 - 0, so 3 becomes 12.
  auto store = std::make_shared<MemStore>();
  Blob bottom;
  bottom.AllocateZero(1, 1, 1, 2, 4, 0, 4, 1);
  store->SetBlob("x_output", &bottom);
  InnerProductLayer layer;
  layer.ParseParam("InnerProduct fc 2 1 0 1 2 2 0 4 0 x fc");
  const std::vector<std::uint8_t> record = {1, 2, 3, 4, 3, 0, 0xFF, 0xFF};
  std::int64_t consumed = 0;
  ASSERT_EQ(layer.LoadWeights(WeightView(record.data(), record.size()), &consumed, store), kOk);
  EXPECT_EQ(consumed, 8);
  EXPECT_EQ(layer.Weights()->DataAs<float>()[3], 4.0f);
  EXPECT_EQ(layer.Bias()->DataAs<float>()[0], 12.0f);
  EXPECT_EQ(layer.Bias()->DataAs<float>()[1], -4.0f);
  // One byte short of the bias: refused, nothing read past the end.
  consumed = 0;
  InnerProductLayer short_record;
  short_record.ParseParam("InnerProduct fc 2 1 0 1 2 2 0 4 0 x fc");
  EXPECT_EQ(short_record.LoadWeights(WeightView(record.data(), 7), &consumed, store),
            kSizeMismatch);
}

TEST(InnerProductLayerRules, BackwardOnAPixelBottom) {
  // Bottom 2 x (2 x 1 x 2): K = 4 from h * w * c, not from c alone.
  const std::vector<float> w = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1};
  Fixture f("InnerProduct fc 3 1 1 4 0 4 0 4 0 x fc", 2, 2, 1, 2, 4, 0, w, {0, 0, -100});
  ASSERT_EQ(f.setup, kOk);
  for (int i = 0; i < 8; ++i) f.bottom.DataAs<float>()[i] = static_cast<float>(i + 1);
  f.layer.SetRequiresGrad(true);
  ASSERT_EQ(f.layer.Forward(), kOk);
  EXPECT_EQ(f.out[0], 1.0f);
  EXPECT_EQ(f.out[2], 0.0f);  // 3 + 4 - 100, rectified
  Blob dy;
  ASSERT_EQ(dy.AllocateZero(2, 1, 1, 3, 4, 0, 4, 0), kOk);
  for (int i = 0; i < 6; ++i) dy.DataAs<float>()[i] = 1.0f;
  Status status = kMemoryMissing;
  const auto edges = f.layer.Backward({&dy}, &status);
  ASSERT_EQ(status, kOk);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(dy.DataAs<float>()[2], 1.0f);  // the incoming gradient is not masked in place
  const Blob* wg = edges[1].Gradient();
  // dW[0][k] = sum over rows of x[r][k]: 1 + 5.
  EXPECT_EQ(wg->DataAs<float>()[0], 6.0f);
  EXPECT_EQ(wg->DataAs<float>()[8], 0.0f);  // output 2 was rectified in both rows
  const Blob* dx = edges[0].Gradient();
  EXPECT_EQ(dx->DataAs<float>()[0], 1.0f);
  EXPECT_EQ(dx->DataAs<float>()[2], 0.0f);
  EXPECT_EQ(edges[2].Gradient()->DataAs<float>()[0], 2.0f);
  EXPECT_TRUE(f.layer.Backward({}, &status).empty());
  EXPECT_EQ(status, kSizeMismatch);
  EXPECT_EQ(f.layer.WeightBlobs().size(), 0u);  // registered by SetWeightOffset only
  f.layer.SetWeightOffset(16);
  ASSERT_EQ(f.layer.WeightBlobs().size(), 2u);
  EXPECT_EQ(f.layer.WeightBlobs()[1]->Index(), 16 + 48);
}

// A batch through the GEMM kernel on the pool against the plain product (the
// AVX/FMA switch off), odd and even sizes, 1 and 4 threads: the kernel sums
// in another order, so within float rounding; after the first pass nothing
// is allocated.
TEST(InnerProductLayerThreads, BatchedGemmMatchesThePlainProduct) {
  const struct {
    int m, k, n, relu;
  } shapes[] = {{2, 16, 16, 0}, {7, 33, 20, 1}, {64, 256, 52, 0}, {33, 129, 36, 1}, {9, 12, 3, 0}};
  for (const auto& s : shapes) {
    const std::string text = "1 1 0\ndata " + std::to_string(s.m) + " 1 1 " + std::to_string(s.k) +
                             " 4 0\nInnerProduct fc " + std::to_string(s.n) + " 1 " +
                             std::to_string(s.relu) + " 4 0 4 0 4 0 data fc\n";
    std::vector<std::uint8_t> weights;
    PutFloats(&weights, ferrolin_test::RandomFloats(static_cast<size_t>(s.n) * (s.k + 1), 7));
    std::vector<float> plain;
    {
      SetAvxFmaDisabledForTesting(true);
      ferrolin_test::FacadeNet net(text, weights, 1);
      net.Fill("data", 0.25f);
      const int forward = net.facade.Forward();
      SetAvxFmaDisabledForTesting(false);
      ASSERT_EQ(net.init, 0);
      ASSERT_EQ(forward, 0);
      plain = net.Read("fc");
    }
    for (int threads : {1, 4}) {
      ferrolin_test::FacadeNet net(text, weights, threads);
      ASSERT_EQ(net.init, 0);
      net.Fill("data", 0.25f);
      ASSERT_EQ(net.facade.Forward(), 0);
      kivo_test::AllocationCounter counter;
      ASSERT_EQ(net.facade.Forward(), 0);
      EXPECT_EQ(counter.stop(), 0u) << s.m << "x" << s.k << "x" << s.n << " " << threads;
      const std::vector<float> out = net.Read("fc");
      ASSERT_EQ(out.size(), plain.size());
      for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], plain[i], 2e-6f * s.k * (1.0f + std::fabs(plain[i])))
            << s.m << "x" << s.k << "x" << s.n << " threads " << threads << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace ferrolin
