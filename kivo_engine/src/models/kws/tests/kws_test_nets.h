// Keyword-network blobs made in tests: random int8 weights (fixed seed)
// written in the plain or the 6-bit packed form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kivo_test {

// The vector lengths follow from the dimensions: w1 holds in * hidden weights, bias one value per
// hidden unit, w2 hidden * out weights and taps (lorder + rorder + 1) * out.
struct KwsTestLayer {
  int in, hidden, out, lorder, rorder, skip;
  std::vector<int8_t> w1, w2, taps;
  std::vector<int16_t> bias;
};

struct KwsTestNet {
  int scratch = 0;
  std::vector<KwsTestLayer> layers;
  int out_in = 0, out_out = 0;
  std::vector<int8_t> out_w;
  std::vector<int16_t> out_bias;
};

// Weights drawn so that packed nets hold only representable (even) values.
inline std::vector<int8_t> KwsRandomWeights(std::mt19937& rng, size_t n, bool packable) {
  std::uniform_int_distribution<int> field(0, 63), byte(-128, 127);
  std::vector<int8_t> w(n);
  for (auto& v : w) v = static_cast<int8_t>(packable ? 2 * field(rng) - 64 : byte(rng));
  return w;
}

inline std::vector<int16_t> KwsRandomBiases(std::mt19937& rng, size_t n, int range) {
  std::uniform_int_distribution<int> d(-range, range);
  std::vector<int16_t> b(n);
  for (auto& v : b) v = static_cast<int16_t>(d(rng));
  return b;
}

// dims: input, then per layer (hidden, out); every layer shares lorder.
inline KwsTestNet MakeKwsTestNet(int in, const std::vector<std::pair<int, int>>& dims,
                                 int outputs, int lorder, int rorder, bool skip, bool packable,
                                 uint32_t seed = 5) {
  // One generator feeds every draw below, so changing the order or number of draws changes the net
  // that a given seed yields.
  std::mt19937 rng(seed);
  KwsTestNet net;
  int width = in, widest = std::max(in, outputs);
  for (const auto& d : dims) {
    KwsTestLayer l{width, d.first, d.second, lorder, rorder, skip ? 1 : 0, {}, {}, {}, {}};
    l.w1 = KwsRandomWeights(rng, size_t(l.in) * l.hidden, packable);
    l.bias = KwsRandomBiases(rng, size_t(l.hidden), 4000);
    l.w2 = KwsRandomWeights(rng, size_t(l.hidden) * l.out, packable);
    l.taps = KwsRandomWeights(rng, size_t(lorder + rorder + 1) * l.out, packable);
    widest = std::max({widest, l.hidden, l.out});
    // This layer's output width is the next one's input: in 4 with dims {8, 6}, {10, 3} gives
    // layers 4-8-6 and 6-10-3, then out_in 3. With 2 outputs, scratch is 10, the widest of all
    // these.
    width = l.out;
    net.layers.push_back(l);
  }
  net.out_in = width;
  net.out_out = outputs;
  net.out_w = KwsRandomWeights(rng, size_t(width) * outputs, packable);
  net.out_bias = KwsRandomBiases(rng, size_t(outputs), 8000);
  net.scratch = widest;
  return net;
}

// Low byte first; a negative value goes out in two's complement, so -2 becomes FE FF.
inline void KwsPutU16(std::string& s, int v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void KwsPutWeights(std::string& s, const std::vector<int8_t>& w, bool packed) {
  if (!packed) {
    s.append(reinterpret_cast<const char*>(w.data()), w.size());
    return;
  }
  for (size_t first = 0; first < w.size(); first += 5) {
    const size_t r = std::min<size_t>(5, w.size() - first);
    uint32_t word = 0;
    for (size_t k = 0; k < r; ++k) {
      // Maps -64..62 in steps of two to 0..63. An odd weight would lose its low bit (-63 packs
      // like -64), so packed blobs need nets made with packable set.
      const uint32_t field = static_cast<uint32_t>((w[first + k] + 64) / 2) & 63;
      // The group's last weight sits in the lowest six bits, also in a short final group: {-64,
      // 62} gives fields 0 and 63 and the word 63, still written as four bytes.
      word |= field << (6 * (r - 1 - k));
    }
    for (int b = 0; b < 4; ++b) s.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
  }
}

inline void KwsPutBiases(std::string& s, const std::vector<int16_t>& b) {
  for (int16_t v : b) KwsPutU16(s, static_cast<uint16_t>(v));
}

// The blob does not record whether it is packed, nor any vector length: a reader must be told the
// form and work out the sizes from the dimensions.
inline std::string KwsNetBlob(const KwsTestNet& net, bool packed) {
  std::string s;
  s.push_back(static_cast<char>(net.layers.size()));
  KwsPutU16(s, net.scratch);
  for (const KwsTestLayer& l : net.layers) {
    for (int v : {l.in, l.hidden, l.out, l.lorder, l.rorder}) KwsPutU16(s, v);
    s.push_back(static_cast<char>(l.skip));
    KwsPutWeights(s, l.w1, packed);
    KwsPutBiases(s, l.bias);
    KwsPutWeights(s, l.w2, packed);
    KwsPutWeights(s, l.taps, packed);
  }
  KwsPutU16(s, net.out_in);
  KwsPutU16(s, net.out_out);
  KwsPutWeights(s, net.out_w, packed);
  KwsPutBiases(s, net.out_bias);
  return s;
}

}  // namespace kivo_test
