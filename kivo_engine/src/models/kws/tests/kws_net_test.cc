/*
 * Checks the integer keyword network from its rounding primitives up to whole frames of output.
 * Small nets come from the shared test helpers, are serialised to a blob, loaded, and run through
 * a state object plus a zeroed history buffer that the caller owns. Forward results are compared
 * byte for byte with NaiveKwsNet, a plain loop implementation that keeps its own history, so both
 * sides must see the same frames in the same order. The remaining tests cover the bit layout of
 * packed weights, the output scale, and the inputs that Load and Forward must refuse.
 */
#include "kivo_engine/src/models/kws/kws_net.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/models/kws/tests/kws_test_nets.h"

namespace kivo {
namespace {

using kivo_test::KwsTestNet;

TEST(KwsNetTest, QuantisersAndPackedFields) {
  // Quantising is floor(x * 32 + 0.5) limited to -128 .. 127, so halves go upwards: 1/64 scales to
  // 0.5 and gives 1, while -1/64 scales to -0.5 and gives 0. 3.99 scales to 127.68, which would
  // round to 128 and is held at 127. NaN has its own rule, 0, because a clamp alone does not
  // settle it.
  const struct { float x; int q; } quantise[] = {
      {0.0f, 0}, {3.99f, 127}, {-4.1f, -128}, {1.0f / 64, 1}, {-1.0f / 64, 0}, {NAN, 0},
      {INFINITY, 127}, {-INFINITY, -128}};
  for (const auto& c : quantise) EXPECT_EQ(KwsQuantize(c.x), c.q) << c.x;
  // Requantising divides by 128 and sends ties to the even neighbour: 64 is 0.5 and gives 0, 192
  // is 1.5 and gives 2, 320 is 2.5 and gives 2. One step past a tie, 65, gives 1. This differs
  // from the input rule above, so the two roundings cannot be swapped.
  const struct { int32_t v; int q; } requantise[] = {
      {64, 0}, {192, 2}, {-64, 0}, {-192, -2}, {65, 1}, {-65, -1}, {320, 2}, {1 << 20, 127},
      {-(1 << 20), -128}};
  for (const auto& c : requantise) EXPECT_EQ(KwsRequantize(c.v), c.q) << c.v;
  // A 6-bit field f stands for 2 * f - 64, so packed weights are even numbers from -64 to 62.
  EXPECT_EQ(KwsUnpackField(0), -64);
  EXPECT_EQ(KwsUnpackField(32), 0);
  EXPECT_EQ(KwsUnpackField(63), 62);
}

TEST(KwsNetTest, SevenPackedWeightsUseTwoWordsHighestGroupFirst) {
  // One 1x7 layer (7 weights in W1) behind a hand-packed blob.
  const int fields[7] = {1, 2, 3, 4, 5, 6, 7};
  std::string s;
  s.push_back(1);
  kivo_test::KwsPutU16(s, 7);
  for (int v : {7, 1, 1, 0, 0}) kivo_test::KwsPutU16(s, v);  // in 7, hidden 1, out 1
  s.push_back(0);
  // Five fields fill bits 29 down to 0, the first weight highest. The two spare top bits are set
  // on purpose: the expected weights are the same as if they were zero, so the loader has to mask
  // them off.
  const uint32_t word0 = (1u << 24) | (2u << 18) | (3u << 12) | (4u << 6) | 5u | (3u << 30);
  // The two leftover weights sit in the lowest groups, 6 in bits 6 to 11 and 7 in bits 0 to 5, not
  // at the top of the word as in a full one.
  const uint32_t word1 = (6u << 6) | 7u;
  for (uint32_t w : {word0, word1}) {
    // Words go out lowest byte first, by shifting, so the blob does not depend on the byte order
    // of the host.
    for (int b = 0; b < 4; ++b) s.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
  }
  kivo_test::KwsPutBiases(s, {0});
  // Values given to the packed writer must be ones a field can hold; 2 is field 33, since 2 * 33 -
  // 64 = 2.
  kivo_test::KwsPutWeights(s, {2}, true);      // W2
  kivo_test::KwsPutWeights(s, {4}, true);      // taps
  kivo_test::KwsPutU16(s, 1);
  kivo_test::KwsPutU16(s, 1);
  kivo_test::KwsPutWeights(s, {6}, true);
  kivo_test::KwsPutBiases(s, {0});
  std::string error;
  auto net = KwsNet::Load(s.data(), s.size(), KwsNet::kSigned, KwsNet::kPackedWeights, &error);
  ASSERT_TRUE(net) << error;
  const auto& w1 = net->layers()[0].w1;
  ASSERT_EQ(w1.size(), 7u);
  // Field 1 becomes -62 and field 7 becomes -50. A wrong group order or unmasked spare bits would
  // show up here.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(w1[k], 2 * fields[k] - 64) << k;
  EXPECT_EQ(net->layers()[0].w2[0], 2);
  EXPECT_EQ(net->output_layer().weights[0], 6);
}

// The network as plainly as it can be written, for comparison.
struct NaiveKwsNet {
  // Held by reference, so the test net must outlive this object.
  const KwsTestNet& net;
  std::vector<std::vector<int>> history;  // per layer, (lorder + 1) x out
  // Running sum handed from one skip layer to the next within a frame, kept at the wide scale
  // before requantising.
  std::vector<int> skip;

  explicit NaiveKwsNet(const KwsTestNet& n) : net(n) {
    for (const auto& l : n.layers) history.emplace_back(size_t(l.lorder + 1) * l.out, 0);
  }
  static int Requant(long long v) {
    // nearbyint follows the current rounding mode, which by default is to nearest with ties to
    // even; std::round would turn 64 into 1 instead of 0.
    const double r = std::nearbyint(static_cast<double>(v) / 128.0);  // ties to even
    return static_cast<int>(std::min(127.0, std::max(-128.0, r)));
  }
  std::vector<float> Frame(const float* input) {
    std::vector<int> x(size_t(net.layers[0].in));
    for (size_t i = 0; i < x.size(); ++i) {
      // The half is added in double. In float, a scaled value just under 0.5 plus 0.5 could round
      // up to 1.0 and floor to the wrong integer.
      const double q = std::floor(static_cast<double>(input[i] * 32.0f) + 0.5);
      x[i] = static_cast<int>(std::min(127.0, std::max(-128.0, q)));
    }
    for (size_t li = 0; li < net.layers.size(); ++li) {
      const auto& l = net.layers[li];
      std::vector<int> h(size_t(l.hidden)), p(size_t(l.out));
      for (int j = 0; j < l.hidden; ++j) {
        long long a = l.bias[j];
        for (int k = 0; k < l.in; ++k) a += x[k] * l.w1[size_t(j) * l.in + k];
        // The lower limit of 0 acts as the rectifier, so hidden values lie in 0 .. 127; the upper
        // limit, 16384 / 128 = 128, is then cut to 127 by Requant.
        h[j] = Requant(std::min(16384LL, std::max(0LL, a)));
      }
      for (int j = 0; j < l.out; ++j) {
        // The projection has no bias and no rectifier, so its results can be negative.
        long long b = 0;
        for (int k = 0; k < l.hidden; ++k) b += h[k] * l.w2[size_t(j) * l.hidden + k];
        p[j] = Requant(b);
      }
      auto& hist = history[li];
      // Row lorder holds the current frame and row 0 the oldest. It must be filled before the
      // memory sum below, which reads the current frame too.
      for (int j = 0; j < l.out; ++j) hist[size_t(l.lorder) * l.out + j] = p[j];
      std::vector<long long> m(size_t(l.out));
      for (int j = 0; j < l.out; ++j) {
        // The factor 128 cancels the division in Requant, so the projection passes through at
        // weight one: with all taps zero, 10 becomes 1280 and comes back as 10. The taps add to
        // that.
        long long v = 128LL * hist[size_t(l.lorder) * l.out + j];
        for (int t = 0; t <= l.lorder; ++t) {
          v += hist[size_t(t) * l.out + j] * l.taps[size_t(t) * l.out + j];
        }
        m[j] = v;
      }
      // Shift only after the sum has been taken, and from the oldest row upwards, so that each row
      // is read before it is overwritten.
      for (int t = 0; t < l.lorder; ++t) {
        for (int j = 0; j < l.out; ++j) hist[size_t(t) * l.out + j] = hist[size_t(t + 1) * l.out + j];
      }
      if (l.skip) {
        skip.resize(size_t(l.out), 0);
        for (int j = 0; j < l.out; ++j) {
          // Only this layer's own contribution is limited, not the sum: 16383 + 16383 stays 32766
          // in the skip path, although Requant below cuts what the next layer sees to 127. When
          // widths differ nothing is added and the running sum restarts from this layer.
          long long c = std::min(16383LL, std::max(-16384LL, m[j]));
          if (l.in == l.out) c += skip[j];
          m[j] = c;
          skip[j] = static_cast<int>(c);
        }
      }
      x.assign(size_t(l.out), 0);
      for (int j = 0; j < l.out; ++j) x[j] = Requant(m[j]);
    }
    std::vector<float> y(size_t(net.out_out));
    for (int j = 0; j < net.out_out; ++j) {
      long long o = net.out_bias[j];
      for (int k = 0; k < net.out_in; ++k) o += x[k] * net.out_w[size_t(j) * net.out_in + k];
      // After the clamp the logit is a multiple of 1/4096 no larger than 8 in magnitude, which a
      // float holds exactly, so no rounding enters before the softmax.
      y[j] = static_cast<float>(std::min(8.0, std::max(-8.0, o / 4096.0)));
    }
    // Subtracting the largest logit first keeps every exponent at or below 0. The float operations
    // and their order are part of the expected result: summing in double or in another order could
    // change the last bits.
    float top = y[0];
    for (float v : y) top = std::max(top, v);
    float sum = 0.0f;
    for (float& v : y) {
      v -= top;
      sum += std::exp(v);
    }
    const float log_sum = std::log(sum);
    for (float& v : y) v -= log_sum;
    return y;
  }
};

TEST(KwsNetTest, ForwardEqualsNaiveIntegerLoopBitForBit) {
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> dims;
    bool skip, packed;
  } cases[] = {
      {"plain, two layers", {{24, 12}, {20, 12}}, false, false},
      {"plain, skip (first in != out, then in == out)", {{24, 12}, {20, 12}, {16, 12}}, true, false},
      {"packed, skip", {{24, 12}, {20, 12}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KwsTestNet test_net = kivo_test::MakeKwsTestNet(40, c.dims, 9, 3, 1, c.skip, c.packed);
    const std::string blob = kivo_test::KwsNetBlob(test_net, c.packed);
    std::string error;
    auto net = KwsNet::Load(blob.data(), blob.size(), KwsNet::kSigned,
                            c.packed ? KwsNet::kPackedWeights : KwsNet::kPlainWeights, &error);
    ASSERT_TRUE(net) << error;
    KwsNetState state(*net);
    // Zeros match the starting history of the naive net; from then on Forward and Frame each carry
    // their own history from frame to frame.
    std::vector<int8_t> history(net->HistoryBytes(), 0);
    NaiveKwsNet naive(test_net);
    std::mt19937 rng(11);
    std::normal_distribution<float> value(0.0f, 1.5f);
    std::vector<float> input(40), out(9);
    // Thirty frames are well beyond the lorder rows of history, so rows written by earlier frames
    // are shifted, reused and dropped.
    for (int frame = 0; frame < 30; ++frame) {
      for (float& v : input) v = value(rng);
      ASSERT_TRUE(state.Forward(history.data(), 1, input.data(), out.data()));
      const std::vector<float> want = naive.Frame(input.data());
      // memcmp compares bit patterns, so even a difference between 0.0 and -0.0 fails.
      ASSERT_EQ(0, std::memcmp(out.data(), want.data(), out.size() * sizeof(float)))
          << "frame " << frame;
      double total = 0.0;
      // The outputs are log probabilities, so their exponentials have to add up to one.
      for (float v : out) total += std::exp(double{v});
      EXPECT_NEAR(total, 1.0, 1e-5);
    }
  }
}

TEST(KwsNetTest, OutputScaleSaturatesAtEight) {
  // Zero weights: the output is the bias / 4096, clamped to -8 .. 8.
  KwsTestNet test_net = kivo_test::MakeKwsTestNet(4, {{4, 4}}, 3, 1, 0, false, false);
  std::fill(test_net.out_w.begin(), test_net.out_w.end(), int8_t{0});
  test_net.out_bias = {32767, -32768, 0};
  const std::string blob = kivo_test::KwsNetBlob(test_net, false);
  auto net = KwsNet::Load(blob.data(), blob.size(), KwsNet::kSigned, KwsNet::kPlainWeights);
  ASSERT_TRUE(net);
  KwsNetState state(*net);
  std::vector<int8_t> history(net->HistoryBytes(), 0);
  const float in[4] = {1, 2, 3, 4};
  float out[3];
  ASSERT_TRUE(state.Forward(history.data(), 1, in, out));
  // logits 7.99976, -8, 0 -> differences are what the clamp leaves.
  EXPECT_NEAR(out[0] - out[1], 32767.0 / 4096.0 + 8.0, 1e-5);
  EXPECT_NEAR(out[0] - out[2], 32767.0 / 4096.0, 1e-5);
}

TEST(KwsNetTest, MalformedBlobsAreRefused) {
  // Made with the packed flag on because the same net is written in both forms below, and plain
  // weights can express values that a 6-bit field cannot.
  const KwsTestNet test_net = kivo_test::MakeKwsTestNet(8, {{6, 5}, {6, 5}}, 4, 2, 1, true, true);
  for (bool packed : {false, true}) {
    const std::string blob = kivo_test::KwsNetBlob(test_net, packed);
    const int form = packed ? KwsNet::kPackedWeights : KwsNet::kPlainWeights;
    ASSERT_TRUE(KwsNet::Load(blob.data(), blob.size(), KwsNet::kSigned, form));
    // Every proper prefix must fail with a message, including length 0. The exact-size copy leaves
    // no valid bytes behind the end, so a memory checker can see a read past it.
    for (size_t cut = 0; cut < blob.size(); ++cut) {
      const std::vector<char> shorter(blob.begin(), blob.begin() + cut);  // exact-size buffer
      std::string error;
      EXPECT_FALSE(KwsNet::Load(shorter.data(), shorter.size(), KwsNet::kSigned, form, &error))
          << "length " << cut;
      EXPECT_FALSE(error.empty());
    }
  }
  // Structures Forward could not run on.
  struct Case {
    const char* name;
    void (*edit)(KwsTestNet&);
  };
  const Case cases[] = {
      {"no layers", [](KwsTestNet& n) { n.layers.clear(); }},
      {"scratch below a frame", [](KwsTestNet& n) { n.scratch = 5; }},
      {"second layer with another lorder",
       [](KwsTestNet& n) {
         n.layers[1].lorder = 1;
         n.layers[1].taps.resize(size_t(3) * n.layers[1].out);
       }},
      {"skip only on a later layer", [](KwsTestNet& n) {
         n.layers[0].skip = 0;
         n.layers[1].skip = 1;
       }},
      {"output layer width differs", [](KwsTestNet& n) {
         n.out_in = 4;
         // Resized along with out_in so that the array matches the declared shape; the refusal
         // then has to come from the mismatch with the 5 outputs of the last layer.
         n.out_w.resize(size_t(4) * n.out_out);
       }},
  };
  for (const Case& c : cases) {
    // A fresh net per case keeps one edit from leaking into the next.
    KwsTestNet edited = kivo_test::MakeKwsTestNet(8, {{6, 5}, {6, 5}}, 4, 2, 1, true, false);
    c.edit(edited);
    const std::string blob = kivo_test::KwsNetBlob(edited, false);
    EXPECT_FALSE(KwsNet::Load(blob.data(), blob.size(), KwsNet::kSigned, KwsNet::kPlainWeights))
        << c.name;
  }
  const std::string blob = kivo_test::KwsNetBlob(test_net, false);
  EXPECT_FALSE(KwsNet::Load(blob.data(), blob.size(), KwsNet::kSigned, 2));
  EXPECT_FALSE(KwsNet::Load(nullptr, 100, KwsNet::kSigned, KwsNet::kPlainWeights));
  // A header declaring 65535 x 65535 weights in a few bytes is refused
  // before anything of that size is allocated.
  std::string huge;
  huge.push_back(1);
  kivo_test::KwsPutU16(huge, 65535);
  // 65535 * 65535 is 4294836225, more than a signed 32-bit integer holds, so a size check done in
  // that type would overflow.
  for (int v : {65535, 65535, 1, 0, 0}) kivo_test::KwsPutU16(huge, v);
  huge.append(64, '\0');
  for (int form : {KwsNet::kPlainWeights, KwsNet::kPackedWeights}) {
    EXPECT_FALSE(KwsNet::Load(huge.data(), huge.size(), KwsNet::kSigned, form));
  }
}

TEST(KwsNetTest, ForwardRefusesMoreFramesThanTheScratchHolds) {
  const KwsTestNet test_net = kivo_test::MakeKwsTestNet(8, {{6, 5}}, 4, 2, 0, false, false);
  const std::string blob = kivo_test::KwsNetBlob(test_net, false);
  auto net = KwsNet::Load(blob.data(), blob.size(), KwsNet::kSigned, KwsNet::kPlainWeights);
  ASSERT_TRUE(net);
  KwsNetState state(*net);
  std::vector<int8_t> history(net->HistoryBytes(), 0);
  // Both buffers have room for two frames (8 inputs and 4 outputs each), so the refused call is
  // wrong only in its frame count.
  std::vector<float> in(16, 0.5f), out(8, 0.0f);
  EXPECT_FALSE(state.Forward(history.data(), 2, in.data(), out.data()));
  // Counting starts after the refused call and covers one successful Forward, which also shows
  // that a refusal leaves the state usable.
  kivo_test::AllocationCounter allocations;
  EXPECT_TRUE(state.Forward(history.data(), 1, in.data(), out.data()));
  EXPECT_EQ(allocations.stop(), 0u) << "Forward allocates nothing";
}

}  // namespace
}  // namespace kivo
