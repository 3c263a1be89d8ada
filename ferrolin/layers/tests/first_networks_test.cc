// Whole networks described in text, run through the facade and compared with
// a double-accumulated loop over the same (decoded) weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ferrolin/layers/tests/layer_net_fixture.h"
#include "ferrolin/op/half.h"

namespace ferrolin {
namespace {

using ferrolin_test::FacadeNet;

enum class Storage { kRaw, kFixed8, kFixed16, kHalf };

// w holds in values for each output, one output after another, so weight k of output j is w[j * in
// + k].
struct Dense {
  int in, out;
  bool relu;
  // PutRecord overwrites these with their decoded form, which keeps the loss of the storage format
  // out of the comparison.
  std::vector<float> w, b;  // the values the network will see
};

// Appends one record of `values` in the storage, and stores back what it
// decodes to.
void PutRecord(Storage s, std::vector<float>* values, std::vector<std::uint8_t>* bytes) {
  switch (s) {
    case Storage::kRaw:
      ferrolin_test::PutFloats(bytes, *values);
      break;
    case Storage::kFixed8:
    case Storage::kFixed16: {
      const int size = s == Storage::kFixed8 ? 1 : 2;
      const int fl = s == Storage::kFixed8 ? 7 : 12;
      // A fixed-point record starts with four bytes, the first two being the element size and the
      // fraction length. The integers follow, low byte first.
      bytes->insert(bytes->end(), {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(fl), 0, 0});
      for (float& v : *values) {
        // The upper limit of 0.99 keeps the code in range: 0.99 * 128 rounds to 127, where 1.0
        // would give 128 and wrap to -128 in a byte. The lower limit of -1 gives -128, which fits.
        const long q = std::lround(std::clamp(v, -1.0f, 0.99f) * (1 << fl));
        // The rounded value replaces the original: 0.3 with fl 7 becomes 38 / 128 = 0.296875.
        v = static_cast<float>(q) / static_cast<float>(1 << fl);
        bytes->push_back(static_cast<std::uint8_t>(q & 255));
        if (size == 2) bytes->push_back(static_cast<std::uint8_t>((q >> 8) & 255));
      }
      break;
    }
    case Storage::kHalf: {
      // A half record opens with five bytes, this one and four zeros, and then takes two bytes per
      // value.
      bytes->push_back(0x80);
      bytes->insert(bytes->end(), 4, 0);
      for (float& v : *values) {
        // Multiples of 2^-10 in (-1, 1) are exact halves.
        const long q = std::lround(v * 1024.0f);
        v = static_cast<float>(q) / 1024.0f;
        std::uint16_t h = 0;
        // Zero keeps the bits 0. It has no leading one, so the search for the top bit below would
        // run past bit 0.
        if (q != 0) {
          const long a = std::labs(q);
          int e = 0;
          while ((a >> e) >= 2048) ++e;
          int top = 10;
          while (!((a >> top) & 1)) --top;
          // For q = -384, a is 384 with top bit 8. The exponent is 8 - 10 + 15 = 13, the mantissa
          // (384 << 2) & 0x3FF = 512, and h is 0xB600, which is -1.5 * 2^-2 = -0.375.
          const int exponent = top - 10 + 15;  // value a * 2^-10 = 1.m * 2^(top - 10)
          const long mantissa = (a << (10 - top)) & 0x3FF;
          h = static_cast<std::uint16_t>((q < 0 ? 0x8000 : 0) | (exponent << 10) | mantissa);
        }
        // Checks the hand-made bits with the library's own decoder, so an encoding mistake is
        // reported here and not as a wrong network output.
        EXPECT_EQ(HalfToFloat(h), v);
        bytes->push_back(static_cast<std::uint8_t>(h & 255));
        bytes->push_back(static_cast<std::uint8_t>(h >> 8));
      }
      break;
    }
  }
}

// Rows of the batch are independent. The result of one layer is the input of the next and stays in
// double, so the reference adds practically no rounding of its own.
std::vector<double> Reference(const std::vector<Dense>& layers, const std::vector<float>& x,
                              int batch) {
  std::vector<double> cur(x.begin(), x.end());
  for (const Dense& d : layers) {
    std::vector<double> next(static_cast<size_t>(batch) * d.out);
    for (int r = 0; r < batch; ++r) {
      for (int j = 0; j < d.out; ++j) {
        double s = d.b[j];
        for (int k = 0; k < d.in; ++k) s += cur[r * d.in + k] * d.w[j * d.in + k];
        next[r * d.out + j] = d.relu ? std::max(s, 0.0) : s;
      }
    }
    cur = next;
  }
  return cur;
}

void RunDenseChain(Storage storage, int batch, int threads) {
  // The seed depends on the batch alone, so storages and thread counts start from the same random
  // weights.
  std::mt19937 rng(54 + batch);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<Dense> layers = {{64, 128, true, {}, {}}, {128, 128, true, {}, {}},
                               {128, 10, false, {}, {}}};
  std::string text;
  // Fixed-point and half weights are announced by a line of their own ahead of the counts; raw
  // floats have none.
  if (storage == Storage::kFixed8 || storage == Storage::kFixed16) text = "A\n";
  if (storage == Storage::kHalf) text = "F16\n";
  text += "1 3 0\ndata " + std::to_string(batch) + " 1 1 64 4 0\n";
  std::vector<std::uint8_t> weights;
  const char* names[] = {"fc1", "fc2", "fc3"};
  const char* bottoms[] = {"data", "fc1", "fc2"};
  for (size_t i = 0; i < layers.size(); ++i) {
    Dense& d = layers[i];
    // Dividing by the square root of the input count keeps the sums of 64 or 128 products at a
    // moderate size through the chain.
    const float scale = 1.0f / std::sqrt(static_cast<float>(d.in));
    d.w.resize(static_cast<size_t>(d.in) * d.out);
    d.b.resize(d.out);
    for (float& v : d.w) v = dist(rng) * scale;
    for (float& v : d.b) v = dist(rng) * 0.1f;
    // Weights come before the bias, and layers in the order of their lines, because the records
    // are read one after another. Each call also rounds the vector to what was stored, so it must
    // precede Reference.
    PutRecord(storage, &d.w, &weights);
    PutRecord(storage, &d.b, &weights);
    // Half weights use type 4 like raw floats; the F16 line tells them apart. The fraction lengths
    // on the layer line stay 0, as 7 or 12 travels in the record's header.
    const int t = storage == Storage::kFixed8 ? 1 : storage == Storage::kFixed16 ? 2 : 4;
    text += std::string("InnerProduct ") + names[i] + " " + std::to_string(d.out) + " 1 " +
            (d.relu ? "1 " : "0 ") + std::to_string(t) + " 0 " + std::to_string(t) +
            " 0 4 0 " + bottoms[i] + " " + names[i] + "\n";
  }
  FacadeNet net(text, weights, threads);
  ASSERT_EQ(net.init, 0) << text;
  // The byte count has to match what was written, headers included.
  EXPECT_EQ(net.facade.WeightBytes(), static_cast<int>(weights.size()));
  const std::vector<float> x = net.Fill("data", 0.3f);
  ASSERT_EQ(net.facade.Forward(), 0);
  const std::vector<float> out = net.Read("fc3");
  const std::vector<double> want = Reference(layers, x, batch);
  ASSERT_EQ(out.size(), want.size());
  // The tolerance follows the largest output. A result near zero may be the difference of large
  // terms, so holding it to its own size would be too strict.
  double peak = 0;
  for (double v : want) peak = std::max(peak, std::fabs(v));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_LE(std::fabs(out[i] - want[i]), 1e-5 * std::max(1.0, peak)) << i;
  }
}

TEST(FirstNetworks, DenseChainInEveryStorage) {
  for (Storage s : {Storage::kRaw, Storage::kFixed8, Storage::kFixed16, Storage::kHalf}) {
    for (int batch : {1, 8}) {
      for (int threads : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << "storage " << static_cast<int>(s) << " batch "
                                          << batch << " threads " << threads);
        // A failed ASSERT leaves just the helper, so the remaining combinations still run and the
        // trace names the one that failed.
        RunDenseChain(s, batch, threads);
      }
    }
  }
}

TEST(FirstNetworks, MatrixProductsFedByConstants) {
  // B constant (5 x 6) through OnnxMatmul, then MatrixMul with itself.
  std::vector<float> b(30);
  // A pattern of period 5 over rows of 6 shifts by one from row to row, so swapped rows or a
  // transposed matrix change the product.
  for (int i = 0; i < 30; ++i) b[i] = 0.1f * static_cast<float>(i % 5) - 0.2f;
  std::vector<std::uint8_t> weights;
  ferrolin_test::PutFloats(&weights, b);
  FacadeNet net(
      "1 3 0\nDataV2 a 4 1 1 5 4 0 0 2\n"
      "Constant kb 2 5 1 1 6 kb 4 0\n"
      "OnnxMatmul p a kb p 4 0\n"
      "MatrixMul q p 1 p 1 q 4 0\n",
      weights);
  ASSERT_EQ(net.init, 0);
  const std::vector<float> a = net.Fill("a", 0.5f);
  ASSERT_EQ(net.facade.Forward(), 0);
  // p = a (4 x 5) * b (5 x 6); stored n 4, c 6: pixels of one item are the
  // 4 x 6 matrix only when read as n rows, so MatrixMul sees each row alone.
  const std::vector<float> p = net.Read("p");
  for (int r = 0; r < 4; ++r) {
    for (int j = 0; j < 6; ++j) {
      double s = 0;
      // Item r of a holds one row of five values, and row k of b starts at k * 6.
      for (int k = 0; k < 5; ++k) s += a[r * 5 + k] * b[k * 6 + j];
      EXPECT_NEAR(p[r * 6 + j], s, 1e-6);
    }
  }
  const std::vector<float> q = net.Read("q");
  BlobView v = net.facade.GetOutput("q");
  // For each of the four items the row of six is multiplied by itself as column times row, which
  // leaves a 6 x 6 matrix.
  EXPECT_EQ(v.n, 4);
  EXPECT_EQ(v.h, 6);
  EXPECT_EQ(v.c, 6);
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) {
        // Item r starts at r * 36. The expected value uses p as the network computed it, so an
        // error in the first product is not counted again here.
        EXPECT_NEAR(q[r * 36 + i * 6 + j], static_cast<double>(p[r * 6 + i]) * p[r * 6 + j], 1e-5);
      }
    }
  }
}

TEST(FirstNetworks, SixteenBitOutputIsConverted) {
  std::vector<std::uint8_t> weights;
  ferrolin_test::PutFloats(&weights, {100.0f, -3000.0f, 2.5f});
  // fc has three outputs, no bias and no relu, and its top has type 2 with fl 0. One record of
  // three floats is therefore enough.
  FacadeNet net("1 1 0\ndata 1 1 1 1 4 0\nInnerProduct fc 3 0 0 4 0 4 0 2 0 data fc\n", weights);
  ASSERT_EQ(net.init, 0);
  float one = 1.0f;
  ASSERT_EQ(net.facade.SetInput("data", &one, 4), 0);
  ASSERT_EQ(net.facade.Forward(), 0);
  BlobView v = net.facade.GetLastOutput();
  // An ASSERT, because the cast below would misread data of another type.
  ASSERT_EQ(v.data_type, 2);
  const auto* values = static_cast<const std::int16_t*>(v.data);
  EXPECT_EQ(values[0], 100);
  // With an input of 1 the outputs are the weights themselves. -3000 is limited to -2047, well
  // inside what sixteen bits could hold, and 2.5 becomes 3, so this half is not rounded to the
  // even neighbour.
  EXPECT_EQ(values[1], -2047);
  EXPECT_EQ(values[2], 3);
}

}  // namespace
}  // namespace ferrolin
