// The channel softmax: its two-channel logistic (inline and over the pool),
// the three-channel AVX triples, the scalar path, fixed-point input, and a
// bottom that stays as it was.
#include "ferrolin/layers/softmax_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/tests/layer_fixture.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"
#include "ferrolin/op/cpu_features.h"

namespace ferrolin {
namespace {

using ferrolin_test::DiagCapture;
using ferrolin_test::LayerFixture;

std::vector<float> RunSoftmax(const std::vector<float>& x, std::int32_t channels,
                              std::int32_t type = 4, std::int32_t fl = 0) {
  LayerFixture f;
  f.AddBottom("x", {1, 1, static_cast<std::int32_t>(x.size()) / channels, channels}, type, fl, x);
  EXPECT_EQ(f.Build("Softmax s x s"), kOk);
  EXPECT_EQ(f.layer->Forward(), kOk);
  return f.TopValues();
}

std::vector<double> Reference(const std::vector<double>& x) {
  double m = x[0];
  for (double v : x) m = std::max(m, v);
  double s = 0;
  for (double v : x) s += std::exp(v - m);
  std::vector<double> y;
  for (double v : x) y.push_back(std::exp(v - m) / s);
  return y;
}

TEST(SoftmaxLayer, KnownValuesOnEveryPath) {
  const struct {
    std::vector<float> x;
    std::int32_t channels;
    std::vector<float> want;
  } cases[] = {
      {{0, 0}, 2, {0.5f, 0.5f}},
      {{0, 1}, 2, {0.26894142f, 0.73105858f}},
      {{1, 2, 3}, 3, {0.09003057f, 0.24472847f, 0.66524096f}},
      {{1, 1, 1, 1, 1}, 5, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}},
      {{1000, 0, -1000}, 3, {1, 0, 0}},
      {{1, 2, 3, 4}, 4, {0.0320586f, 0.08714432f, 0.23688282f, 0.64391426f}},
  };
  for (bool avx_off : {false, true}) {
    SetAvxFmaDisabledForTesting(avx_off);
    for (const auto& c : cases) {
      const std::vector<float> y = RunSoftmax(c.x, c.channels);
      ASSERT_EQ(y.size(), c.want.size());
      for (size_t i = 0; i < y.size(); ++i) {
        EXPECT_NEAR(y[i], c.want[i], 2e-7f) << "avx off " << avx_off << " channels " << c.channels;
      }
    }
  }
  SetAvxFmaDisabledForTesting(false);
  const float inf = std::numeric_limits<float>::infinity();
  for (float v : RunSoftmax({1, inf, 2, 0}, 4)) EXPECT_TRUE(std::isnan(v));
}

TEST(SoftmaxLayer, FixedPointInputIsScaledAndTheBottomKept) {
  // int8 with F 4: (16, 48) stands for (1, 3).
  EXPECT_NEAR(RunSoftmax({16, 48}, 2, 1, 4)[0], 0.11920292f, 1e-7f);
  // int16 over four channels with F 1: (2, 4, 6, 8) stands for (1, 2, 3, 4).
  std::vector<float> y = RunSoftmax({2, 4, 6, 8}, 4, 2, 1);
  EXPECT_NEAR(y[3], 0.64391426f, 1e-7f);
  // A float blob carrying int8 values: scaled into the layer's own copy.
  LayerFixture f;
  Blob* bottom = f.AddBottom("x", {1, 1, 2, 4}, 4, 1, {2, 4, 6, 8, 0, 0, 0, 0});
  bottom->SetConvertedElemSize(1);
  ASSERT_EQ(f.Build("Softmax s x s"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.Values(bottom), (std::vector<float>{2, 4, 6, 8, 0, 0, 0, 0}));
  EXPECT_NEAR(f.TopValues()[3], 0.64391426f, 1e-7f);
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_NEAR(f.TopValues()[3], 0.64391426f, 1e-7f);
  // The two-channel path scales even plain float blobs by their fraction
  // length: (0, 8) with F 3 is the logistic of 1.
  EXPECT_NEAR(RunSoftmax({0, 8}, 2, 4, 3)[0], 0.26894142f, 1e-7f);
}

TEST(SoftmaxLayer, SameResultsWithOneAndFourThreads) {
  for (std::int32_t channels : {2, 3, 7}) {
    const std::string text = "1 1 0\ndata 1 1 64 " + std::to_string(channels) +
                             " 4 0\nSoftmax s data s\n";
    std::vector<float> first;
    for (int threads : {1, 4}) {
      ferrolin_test::FacadeNet net(text, {}, threads);
      ASSERT_EQ(net.init, 0);
      const std::vector<float> x = net.Fill("data", 0.75f);
      ASSERT_EQ(net.facade.Forward(), 0);
      const std::vector<float> y = net.Read("s");
      ASSERT_EQ(y.size(), x.size());
      EXPECT_EQ(net.Read("data"), x);
      for (size_t p = 0; p < x.size(); p += channels) {
        // Filled element by element: GCC 12 at -O2 misreads the range
        // constructor's inlined free as a free at an offset.
        std::vector<double> row(static_cast<size_t>(channels));
        for (std::int32_t k = 0; k < channels; ++k) row[k] = x[p + k];
        const std::vector<double> want = Reference(row);
        for (std::int32_t k = 0; k < channels; ++k) EXPECT_NEAR(y[p + k], want[k], 3e-7);
      }
      if (first.empty()) {
        first = y;
      } else {
        EXPECT_EQ(y, first) << channels;
      }
    }
  }
}

TEST(SoftmaxLayer, MissingBottom) {
  LayerFixture f;
  DiagCapture capture;
  EXPECT_EQ(f.Build("Softmax s nowhere s"), kNotFound);
  EXPECT_EQ(capture.text(), "Can not find layer name = nowhere !!!\n");
}

}  // namespace
}  // namespace ferrolin
