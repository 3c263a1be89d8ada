// Networks of the activation, element-wise and concatenation layers run
// through the facade and compared with a double-accumulated reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::FacadeNet;

std::vector<double> Dense(const std::vector<double>& x, const std::vector<float>& w,
                          const std::vector<float>& b, int batch, int in, int out) {
  std::vector<double> y(static_cast<size_t>(batch) * out);
  for (int r = 0; r < batch; ++r) {
    for (int j = 0; j < out; ++j) {
      double s = b[j];
      for (int k = 0; k < in; ++k) s += x[r * in + k] * w[j * in + k];
      y[r * out + j] = s;
    }
  }
  return y;
}

TEST(LayerNetworks, ResidualBlockJoinedWithItsHiddenLayer) {
  const int batch = 2, width = 16;
  std::mt19937 rng(57);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> w1(width * width), b1(width), w2(width * width), b2(width);
  for (auto* v : {&w1, &b1, &w2, &b2}) {
    for (float& x : *v) x = dist(rng);
  }
  std::vector<std::uint8_t> weights;
  for (auto* v : {&w1, &b1, &w2, &b2}) ferrolin_test::PutFloats(&weights, *v);
  const std::string text =
      "1 5 0\ndata " + std::to_string(batch) + " 1 1 16 4 0\n"
      "InnerProduct fc1 16 1 0 4 0 4 0 4 0 data fc1\n"
      "Relu r1 fc1 fc1\n"
      "InnerProduct fc2 16 1 0 4 0 4 0 4 0 fc1 fc2\n"
      "Eltwise res fc2 data res 4 0 0\n"
      "Concat cat 2 res fc1 cat 4 0\n";
  for (int threads : {1, 4}) {
    FacadeNet net(text, weights, threads);
    ASSERT_EQ(net.init, 0);
    const std::vector<float> x = net.Fill("data", 0.25f);
    ASSERT_EQ(net.facade.Forward(), 0);
    const std::vector<double> xd(x.begin(), x.end());
    std::vector<double> h = Dense(xd, w1, b1, batch, width, width);
    for (double& v : h) v = std::max(v, 0.0);
    std::vector<double> res = Dense(h, w2, b2, batch, width, width);
    for (size_t i = 0; i < res.size(); ++i) res[i] += xd[i];
    const std::vector<float> out = net.Read("cat");
    ASSERT_EQ(out.size(), static_cast<size_t>(batch * 2 * width));
    for (int r = 0; r < batch; ++r) {
      for (int k = 0; k < width; ++k) {
        EXPECT_NEAR(out[r * 32 + k], res[r * width + k], 1e-5) << r << " " << k;
        EXPECT_NEAR(out[r * 32 + width + k], h[r * width + k], 1e-5) << r << " " << k;
      }
    }
  }
}

TEST(LayerNetworks, DeclaredInt8SumIsConvertedWhenRead) {
  FacadeNet net("1 1 0\ndata 1 1 1 3 4 0\nEltwise e data data e 1 5 0\n", {});
  ASSERT_EQ(net.init, 0);
  const float x[3] = {0.5f, -1.0f, 3.0f};
  ASSERT_EQ(net.facade.SetInput("data", x, sizeof(x)), 0);
  ASSERT_EQ(net.facade.Forward(), 0);
  BlobView v = net.facade.GetOutput("e");
  ASSERT_EQ(v.data_type, 1);
  const auto* q = static_cast<const std::int8_t*>(v.data);
  EXPECT_EQ(q[0], 32);
  EXPECT_EQ(q[1], -64);
  EXPECT_EQ(q[2], 127);
}

TEST(LayerNetworks, FoldedSumFeedsARunSigmoid) {
  std::vector<std::uint8_t> weights;
  ferrolin_test::PutFloats(&weights, {1.0f, -2.0f});
  ferrolin_test::PutFloats(&weights, {-1.0f, 2.0f});
  FacadeNet net(
      "1 5 0\ndata 1 1 1 2 4 0\n"
      "Constant ka 4 1 1 1 2 ka 4 0\n"
      "Constant kb 4 1 1 1 2 kb 4 0\n"
      "Eltwise e ka kb e 4 0 0\n"
      "Sigmoid s e s\n"
      "Eltwise out s data out 4 0 0\n",
      weights);
  ASSERT_EQ(net.init, 0);
  const float x[2] = {1.0f, 2.0f};
  ASSERT_EQ(net.facade.SetInput("data", x, sizeof(x)), 0);
  ASSERT_EQ(net.facade.Forward(), 0);
  EXPECT_EQ(net.Read("out"), (std::vector<float>{1.5f, 2.5f}));
}

}  // namespace
}  // namespace ferrolin

namespace ferrolin {
namespace {

std::vector<std::uint8_t> Bytes(size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> b(n, 0);
  if (n > 0) b[0] = first;
  return b;
}

// A description or weight file that cannot be built answers -1 and says
// why in one line naming the layer, its type, its line and the numbers.
TEST(LayerNetworks, InitFailureSaysWhichLayerAndWhy) {
  const std::string fc = "1 1 0\ndata 1 1 1 16 4 0\nInnerProduct fc 4 1 0 4 0 4 0 4 0 data fc\n";
  const struct {
    std::string text;
    std::vector<std::uint8_t> weights;
    std::string line;
  } cases[] = {
      {fc, Bytes(100),
       "Layer fc (InnerProduct, line 3 of the network description): the weight record of 64 values (data type 4) needs 256 bytes, 100 are left"},
      {fc, {}, "Layer fc (InnerProduct, line 3 of the network description): the weight record of 64 values (data type 4) needs 256 bytes, 0 are left"},
      {"F16\n" + fc, Bytes(5 + 2 * 60, 0x80),
       "Layer fc (InnerProduct, line 4 of the network description): the weight record of 64 values (data type 4) needs 133 bytes, 125 are left"},
      {"A\n" + fc, Bytes(4 + 60, 1),
       "Layer fc (InnerProduct, line 4 of the network description): the weight record of 64 values (data type 4) needs 68 bytes, 64 are left"},
      {"F16\n" + fc, Bytes(3, 0x80),
       "Layer fc (InnerProduct, line 4 of the network description): the weight record of 64 values (data type 4) has a corrupt or missing header (3 bytes left)"},
      {"1 1 0\ndata 1 6 2 4 4 0\nReshape r 1 5 1 4 data r\n", {},
       "Layer r (Reshape, line 3 of the network description): the 48 elements of 1 x 6 x 2 x 4 (n, h, w, c) do not fill the shape 1 5 1 4"},
      {"1 1 0\ndata 1 6 2 4 4 0\nReshape r 65536 65536 65536 65536 data r\n", {},
       "Layer r (Reshape, line 3 of the network description): the 48 elements of 1 x 6 x 2 x 4 (n, h, w, c) do not fill the shape 65536 65536 65536 65536"},
      {"1 1 0\ndata 1 6 2 4 4 0\nOnnxOp1 r Reshape data r 4 0 65536 65536 65536 65536\n", {},
       "Layer r (OnnxOp1, line 3 of the network description): the 48 elements cannot take the shape 65536 65536 65536 65536 (n, h, w, c)"},
      {"2 1 0\nDataV2 a 1 2 2 4 4 0\nDataV2 b 1 2 3 4 4 0\nConcat c 2 a b c 4 0\n", {},
       "Layer c (Concat, line 4 of the network description): bottom b is 1 x 2 x 3 (n, h, w), the first bottom 1 x 2 x 2"},
      {"2 1 0\nDataV2 a 1 2 2 4 4 0\nDataV2 b 1 2 3 4 4 0\nEltwise e a b e 4 0 0\n", {},
       "Layer e (Eltwise, line 4 of the network description): bottom b is 1 x 2 x 3 x 4 (n, h, w, c), it must be 1 x 2 x 2 x 4 to match bottom a"},
      {"1 1 0\ndata 1 2 1 4 4 0\nGRU g 1073741824 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 data g\n", Bytes(64),
       "Layer g (GRU, line 3 of the network description): hidden size 1073741824 over 4 inputs makes weight records larger than a blob can be"},
      {"1 1 0\ndata 1 2 1 4 4 0\nLSTM l 1073741824 1 tanh sigmoid 0 0 0 4 0 0 0 0 0 data l\n", Bytes(64),
       "Layer l (LSTM, line 3 of the network description): hidden size 1073741824 makes 4 x 1073741824 gate rows, more than a blob can hold"},
      {"1 1 0\ndata 1 4 4 4 4 0\nConvolution c 1073741824 3 3 1 1 1 1 1 0 4 0 4 0 4 0 data c\n", Bytes(64),
       "Layer c (Convolution, line 3 of the network description): 3 x 3 kernels from 4 to 1073741824 channels in 1 groups are more weights than a "
       "blob can hold"},
      {"1 1 0\ndata 1 8 8 4 4 0\nConvTranspose2d d 1073741824 1 65536 65536 1 1 0 0 0 0 1 0 4 0 4 0 4 0 data d\n",
       Bytes(64),
       "Layer d (ConvTranspose2d, line 3 of the network description): 65536 x 65536 kernels from 4 to 1073741824 channels in 1 groups are more "
       "weights than a blob can hold"},
  };
  for (const auto& c : cases) {
    ferrolin_test::DiagCapture diag;
    FacadeNet net(c.text, c.weights);
    EXPECT_EQ(net.init, -1) << c.text;
    EXPECT_EQ(diag.text(), c.line + "\n") << c.text;
  }
}

}  // namespace
}  // namespace ferrolin

namespace ferrolin {
namespace {

// Fraction lengths are any int32 a description gives: the scales, shifts
// and their sums stay defined (the sanitizers check) and the network runs.
TEST(LayerNetworks, ExtremeFractionLengthsStayDefined) {
  const char* lines[] = {
      "1 1 0\ndata 1 1 1 4 2 -2147483648 4\nEltwise e data data e 4 0 0\n",
      "1 1 0\ndata 1 1 1 4 4 -2147483648\nEltwise e data data e 1 2147483647 0\n",
      "1 1 0\ndata 1 1 1 4 4 2147483647\nOnnxOp2 m Mul data data m 1 -2147483648\n",
      "1 1 0\ndata 1 1 1 4 4 -2147483648\nConcat c 2 data data c 4 2147483647\n",
      "1 1 0\ndata 1 1 1 4 4 -2147483648\nSoftmax s data s\n",
  };
  for (const char* text : lines) {
    ferrolin_test::DiagCapture quiet;
    FacadeNet net(text, {});
    ASSERT_EQ(net.init, 0) << text;
    net.Fill("data", 0.5f);
    EXPECT_EQ(net.facade.Forward(), 0) << text;
  }
}

}  // namespace
}  // namespace ferrolin

namespace ferrolin {
namespace {

std::vector<std::uint8_t> FloatRecords(const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

std::vector<std::uint8_t> DoubleRecords(const std::vector<float>& values) {
  std::vector<double> wide(values.begin(), values.end());
  std::vector<std::uint8_t> bytes(wide.size() * 8);
  if (!wide.empty()) std::memcpy(bytes.data(), wide.data(), bytes.size());
  return bytes;
}

std::vector<float> Ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.01f * static_cast<float>(i % 13) - 0.05f;
  return v;
}

// Weights that are not exactly the records the lines read are refused at
// build, in one line naming the layer and its line: records written as
// 64-bit floats, a record left out, a surplus record (a recurrent layer
// whose line leaves its second direction unread).
TEST(LayerNetworks, WeightsMustBeTheRecordsTheLinesRead) {
  const std::string two_layer =
      "1 2 0\ndata 1 1 1 4 4 0\nInnerProduct fc1 3 1 1 4 0 4 0 4 0 data fc1\n"
      "InnerProduct fc2 4 1 0 4 0 4 0 4 0 fc1 fc2\n";
  const std::vector<float> records = Ramp(3 * 4 + 3 + 4 * 3 + 4);
  std::vector<std::uint8_t> with_check = FloatRecords(records);
  for (std::uint8_t b : {7, 0, 0, 0}) with_check.push_back(b);
  std::vector<std::uint8_t> check_and_more = with_check;
  check_and_more.resize(check_and_more.size() + 8, 0);
  // A GRU of 2 units over 4 inputs reads 42 floats per direction.
  const std::string gru_head = "1 1 0\ndata 1 2 1 4 4 0\nGRU g 2 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 data g";
  const std::vector<float> two_directions = Ramp(84);
  const struct {
    std::string text;
    std::vector<std::uint8_t> weights;
    int init;
    std::string said;  // a part of the one line said, empty when nothing is
  } cases[] = {
      {two_layer, FloatRecords(records), 0, ""},
      {two_layer, DoubleRecords(records), -1,
       "the weights hold 248 bytes, the layers read 124: as many bytes again follow the last "
       "record, read by layer fc2 (InnerProduct, line 4 of the network description); records "
       "written as 64-bit floats (each value must be a 32-bit float, from the first record on, "
       "read by layer fc1 (InnerProduct, line 3))"},
      {two_layer, FloatRecords({records.begin(), records.begin() + 15}), -1,
       "Layer fc2 (InnerProduct, line 4 of the network description): the weight record of 12 "
       "values (data type 4) needs 48 bytes, 0 are left"},
      {two_layer, FloatRecords(Ramp(records.size() + 2)), -1,
       "the weights hold 132 bytes, the layers read 124: 8 bytes follow the last record, read by "
       "layer fc2 (InnerProduct, line 4 of the network description)"},
      {"1 2 7\n" + two_layer.substr(6), with_check, 0, ""},
      {"1 2 7\n" + two_layer.substr(6), check_and_more, -1,
       "the layers read 124 and the 4-byte check value: 8 bytes follow"},
      {gru_head + " 1\n", FloatRecords(two_directions), 0, ""},
      {gru_head + " bidirectional\n", FloatRecords(two_directions), -1,
       "follow the last record, read by layer g (GRU, line 3 of the network description)"},
      {"1 1 0\ndata 1 1 1 4 4 0\nSigmoid s data s\n", FloatRecords({1}), -1,
       "the weights hold 4 bytes, but no layer of the network description reads weights"},
  };
  for (const auto& c : cases) {
    ferrolin_test::DiagCapture diag;
    FacadeNet net(c.text, c.weights);
    EXPECT_EQ(net.init, c.init) << c.text;
    if (c.said.empty()) {
      EXPECT_EQ(diag.text(), "") << c.text;
    } else {
      EXPECT_NE(diag.text().find(c.said), std::string::npos) << diag.text();
      EXPECT_EQ(std::count(diag.text().begin(), diag.text().end(), '\n'), 1) << diag.text();
    }
  }
}

}  // namespace
}  // namespace ferrolin
