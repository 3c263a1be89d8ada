/*
 * Runs small matrix products and compares each output element with a plain sum over the same
 * inputs. Blobs are stored in n, h, w, c order while the product is defined on logical n, c, h, w
 * order, so the batched case reads elements through an index helper. One test drives the layer by
 * hand through ParseParam, BindBottom and Setup, in that order, to see constants multiplied
 * without a Forward call. The last feeds whole nets whose shapes or type must fail at
 * construction.
 */
#include "ferrolin/layers/onnx_matmul_layer.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::FacadeNet;

// Element (n, c, h, w) of a blob read in logical order.
float At(const std::vector<float>& data, const std::array<int, 4>& stored_nhwc,
         const std::array<int, 4>& pos) {
  // For example, position n 1, c 2, h 3, w 4 of a stored (2, 4, 5, 3) blob is ((1 * 4 + 3) * 5 +
  // 4) * 3 + 2 = 119, its last element.
  const int h = stored_nhwc[1], w = stored_nhwc[2], c = stored_nhwc[3];
  return data[((pos[0] * h + pos[2]) * w + pos[3]) * c + pos[1]];
}

TEST(OnnxMatmulLayerProduct, TwoDimensionalNeedsNoPermute) {
  // A: (n 3, c 4) as an input blob of dims 2; B: (n 4, c 2).
  FacadeNet net("2 1 0\nDataV2 a 3 1 1 4 4 0 0 2\nDataV2 b 4 1 1 2 4 0 0 2\n"
                "OnnxMatmul p a b p 4 0\n", {});
  ASSERT_EQ(net.init, 0);
  const auto a = net.Fill("a", 1.0f);
  const auto b = net.Fill("b", 0.5f);
  ASSERT_EQ(net.facade.Forward(), 0);
  BlobView v = net.facade.GetOutput("p");
  EXPECT_EQ(v.n, 3);
  EXPECT_EQ(v.c, 2);
  const auto out = net.Read("p");
  for (int r = 0; r < 3; ++r) {
    for (int j = 0; j < 2; ++j) {
      double s = 0;
      // With h and w both 1, n counts rows and c counts columns, so storage order is already
      // row-major and plain indices suffice.
      for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 2 + j];
      EXPECT_NEAR(out[r * 2 + j], s, 1e-6);
    }
  }
}

TEST(OnnxMatmulLayerProduct, BroadcastBatchOfFourDimensions) {
  // A logical (2, 3, 4, 5) stored n 2 h 4 w 5 c 3; B logical (5, 6).
  FacadeNet net("2 1 0\nDataV2 a 2 4 5 3 4 0 0 4\nDataV2 b 5 1 1 6 4 0 0 2\n"
                "OnnxMatmul p a b p 4 0\n", {});
  ASSERT_EQ(net.init, 0);
  const auto a = net.Fill("a", 0.25f);
  const auto b = net.Fill("b", 1.0f);
  ASSERT_EQ(net.facade.Forward(), 0);
  BlobView v = net.facade.GetOutput("p");
  EXPECT_EQ(v.n, 2);
  EXPECT_EQ(v.h, 4);
  EXPECT_EQ(v.w, 6);
  EXPECT_EQ(v.c, 3);
  const auto out = net.Read("p");
  for (int n = 0; n < 2; ++n) {
    for (int c = 0; c < 3; ++c) {
      for (int r = 0; r < 4; ++r) {
        for (int j = 0; j < 6; ++j) {
          double s = 0;
          // B has no batch index: the same 5 x 6 matrix multiplies each of the 2 * 3 matrices of
          // A.
          for (int k = 0; k < 5; ++k) s += At(a, {2, 4, 5, 3}, {n, c, r, k}) * b[k * 6 + j];
          EXPECT_NEAR(At(out, {2, 4, 6, 3}, {n, c, r, j}), s, 1e-5);
        }
      }
    }
  }
}

TEST(OnnxMatmulLayerProduct, BatchCountsAndConstantFolding) {
  auto store = std::make_shared<MemStore>();
  Blob a, b;
  ASSERT_EQ(a.AllocateZero(2, 4, 5, 3, 4, 0, 4, 1), kOk);
  ASSERT_EQ(b.AllocateZero(5, 1, 1, 6, 4, 0, 2, 1), kOk);
  a.DataAs<float>()[0] = 2.0f;
  b.DataAs<float>()[0] = 3.0f;
  store->SetBlob("a_output", &a);
  store->SetBlob("b_output", &b);
  OnnxMatmulLayer layer;
  layer.ParseParam("OnnxMatmul p a b p 4 0");
  ASSERT_EQ(layer.BindBottom(store), kOk);
  EXPECT_TRUE(layer.IsConstant());
  ASSERT_EQ(layer.Setup(store), kOk);
  // Batches are the product of the leading logical extents, here n 2 * c 3; a two-dimensional B
  // counts as one.
  EXPECT_EQ(layer.BatchA(), 6);
  EXPECT_EQ(layer.BatchB(), 1);
  EXPECT_EQ(layer.Top()->AllocFlag(), 1);
  EXPECT_EQ(layer.OutputBytes(), 0);
  EXPECT_EQ(layer.Top()->DataAs<float>()[0], 6.0f);  // computed during Setup
}

TEST(OnnxMatmulLayerProduct, RefusedShapes) {
  // In the second and third cases the inner sizes agree at 5, so only the batches can cause the
  // refusal.
  const struct { const char* lines; } cases[] = {
      // B's rows 3 differ from A's columns 4.
      {"DataV2 a 3 1 1 4 4 0 0 2\nDataV2 b 3 1 1 2 4 0 0 2\nOnnxMatmul p a b p 4 0\n"},
      // Batches 2 and 3.
      {"DataV2 a 2 5 1 4 4 0 0 3\nDataV2 b 3 2 1 5 4 0 0 3\nOnnxMatmul p a b p 4 0\n"},
      // Equal ranks, batch of A 1 and of B 2: the output cannot hold it.
      {"DataV2 a 1 5 1 4 4 0 0 3\nDataV2 b 2 2 1 5 4 0 0 3\nOnnxMatmul p a b p 4 0\n"},
      // A top type other than float.
      {"DataV2 a 3 1 1 4 4 0 0 2\nDataV2 b 4 1 1 2 4 0 0 2\nOnnxMatmul p a b p 2 0\n"},
  };
  for (const auto& c : cases) {
    FacadeNet net(std::string("2 1 0\n") + c.lines, {});
    EXPECT_EQ(net.init, -1) << c.lines;
  }
}

}  // namespace
}  // namespace ferrolin
