/*
 * Multiplies two blobs as matrices and compares the result with products computed by plain loops.
 * Most cases describe a whole net as text and run it through FacadeNet: init is checked first,
 * then the inputs are filled, Forward runs, and the output's shape and values are read. The last
 * case drives the layer directly, in the order ParseParam, BindBottom, Setup, to see which step
 * refuses a bad flag.
 */
#include "ferrolin/layers/matrix_mul_layer.h"

#include <gtest/gtest.h>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::FacadeNet;

TEST(MatrixMulLayerProduct, PixelsTimesPixels) {
  // With both flags 0, each pixel is a row of channels. The 2 x 3 pixels of x meet the 5 x 1
  // pixels of y over 4 shared channels, giving 2 x 3 x 5.
  FacadeNet net("2 1 0\nx 1 2 3 4 4 0\ny 1 5 1 4 4 0\nMatrixMul m x 0 y 0 m 4 0\n", {});
  ASSERT_EQ(net.init, 0);
  const auto x = net.Fill("x", 0.5f);
  const auto y = net.Fill("y", 0.25f);
  ASSERT_EQ(net.facade.Forward(), 0);
  BlobView v = net.facade.GetOutput("m");
  EXPECT_EQ(v.n, 1);
  EXPECT_EQ(v.h, 2);
  EXPECT_EQ(v.w, 3);
  EXPECT_EQ(v.c, 5);
  const auto out = net.Read("m");
  for (int p = 0; p < 6; ++p) {
    for (int q = 0; q < 5; ++q) {
      double dot = 0;
      for (int k = 0; k < 4; ++k) dot += x[p * 4 + k] * y[q * 4 + k];
      EXPECT_NEAR(out[p * 5 + q], dot, 1e-6) << p << "," << q;
    }
  }
}

TEST(MatrixMulLayerProduct, TransposedBothAndBatches) {
  // With both flags 1, the sum runs over the 4 pixels of each item, so the pixel counts must agree
  // and the channels, 3 and 5, become the result's height and channel count. The single item of y
  // serves both items of x.
  FacadeNet net("2 1 0\nx 2 2 2 3 4 0\ny 1 2 2 5 4 0\nMatrixMul m x 1 y 1 m 4 0\n", {});
  ASSERT_EQ(net.init, 0);
  const auto x = net.Fill("x", 1.0f);
  const auto y = net.Fill("y", 2.0f);
  ASSERT_EQ(net.facade.Forward(), 0);
  BlobView v = net.facade.GetOutput("m");
  EXPECT_EQ(v.n, 2);
  EXPECT_EQ(v.h, 3);
  EXPECT_EQ(v.w, 1);
  EXPECT_EQ(v.c, 5);
  const auto out = net.Read("m");
  // Item i: top[r][j] = sum over pixels p of x_i[p][r] * y[p][j] (y shared).
  for (int item = 0; item < 2; ++item) {
    for (int r = 0; r < 3; ++r) {
      for (int j = 0; j < 5; ++j) {
        double s = 0;
        for (int p = 0; p < 4; ++p) s += x[item * 12 + p * 3 + r] * y[p * 5 + j];
        EXPECT_NEAR(out[item * 15 + r * 5 + j], s, 1e-5);
      }
    }
  }
}

TEST(MatrixMulLayerProduct, RefusedShapesAndFlags) {
  const struct { const char* text; } cases[] = {
      {"2 1 0\nx 1 2 3 4 4 0\ny 1 5 1 3 4 0\nMatrixMul m x 0 y 0 m 4 0\n"},  // K 4 vs 3
      {"2 1 0\nx 2 2 3 4 4 0\ny 3 5 1 4 4 0\nMatrixMul m x 0 y 0 m 4 0\n"},  // batches 2, 3
      {"2 1 0\nx 1 2 3 4 4 0\ny 1 5 1 4 4 0\nMatrixMul m x 2 y 0 m 4 0\n"},  // flag 2
      {"2 1 0\nx 1 2 3 4 4 0\ny 1 5 1 4 4 0\nMatrixMul m x 0 y 0 m 2 0\n"},  // float into int16
      {"1 1 0\nx 1 2 3 4 4 0\nMatrixMul m x 0\n"},                              // short line
  };
  for (const auto& c : cases) {
    FacadeNet net(c.text, {});
    // Each of these nets must already fail at initialisation, before any Forward.
    EXPECT_EQ(net.init, -1) << c.text;
  }
}

TEST(MatrixMulLayerProduct, SetupAnswersThreeForOtherFlags) {
  auto store = std::make_shared<MemStore>();
  Blob a, b;
  a.Reshape(1, 2, 3, 4, 4, 0, 4, 0);
  b.Reshape(1, 5, 1, 4, 4, 0, 4, 0);
  // BindBottom finds a bottom called a under the key "a_output".
  store->SetBlob("a_output", &a);
  store->SetBlob("b_output", &b);
  MatrixMulLayer layer;
  layer.ParseParam("MatrixMul m a 2 b 0 m 4 0");
  ASSERT_EQ(layer.BindBottom(store), kOk);
  // Flag 2 gets through parsing and binding; Setup refuses it and must not publish a top.
  EXPECT_EQ(layer.Setup(store), kNotFound);
  EXPECT_EQ(store->GetBlob("m_output"), nullptr);
}

}  // namespace
}  // namespace ferrolin
