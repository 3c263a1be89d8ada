// The convolution layer front and its matrix-product modes, against a plain
// direct convolution accumulated in double, on every instruction set the
// machine has (AVX-512, AVX/FMA) and with them switched off.
#include "ferrolin/layers/conv2d_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "ferrolin/core/blob.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/net.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"
#include "ferrolin/op/conv2d/conv2d_depthwise.h"
#include "ferrolin/op/conv2d/conv2d_gemm.h"
#include "ferrolin/op/conv2d/conv2d_indirect.h"
#include "ferrolin/op/conv2d/depthwise_kernels.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/tests/float_test_values.h"
#include "ferrolin/op/tests/simd_levels.h"

namespace ferrolin {
namespace {

using ferrolin_test::RandomFloats;

using ferrolin_test::PutFloats;

// Tensors are stored with the channels innermost: element (i, y, x, ch) sits at ((i * h + y) * w +
// x) * c + ch, which is how the reference indexes its input and output.
struct Shape {
  int n = 1, h = 1, w = 1, c = 1;
};

// The defaults describe a 1x1, 1 -> 1 convolution with stride 1, no padding, a bias and no ReLU,
// so a test sets just the fields it is about.
struct Conv {
  int group = 1, cin = 1, cout = 1, kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1;
  int pt = 0, pb = 0, pl = 0, pr = 0, bias = 1, relu = 0;
  // Prints the fields in the order the "Conv2D" line carries them, which is also their declaration
  // order above. `types` holds a type and fraction length pair for weights, bias and top, so "1 7
  // 1 7 4 0" is 8-bit weights and bias at fraction length 7 with a float top. The bottom is always
  // called x, matching the "x_output" blob that Fixture registers, and the top takes the layer's
  // own name.
  std::string Line(const std::string& name = "y", const std::string& types = "4 0 4 0 4 0") const {
    char buf[256];
    std::snprintf(buf, sizeof(buf), "Conv2D %s %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %s x %s",
                  name.c_str(), group, cin, cout, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr, bias, relu,
                  types.c_str(), name.c_str());
    return buf;
  }
};

// The direct convolution: every output is bias plus every tap of its
// group's window, taps in order, then the group's channels in order.
// Weights are [out][ky][kx][in], except for depthwise records, which are
// [ky][kx][channel]. Plain: accumulated in double over the taps inside the
// input. Fused: in float by fmaf, padding taps adding fmaf(0, w, s), the
// order the indirect mode keeps bit for bit.
template <bool Fused>
std::vector<double> Reference(const Conv& p, const Shape& s, const std::vector<float>& in,
                              const std::vector<float>& w, const std::vector<float>& b, int oh,
                              int ow) {
  using Acc = typename std::conditional<Fused, float, double>::type;
  // The cast comes first so that the whole product is computed in size_t rather than in int.
  std::vector<double> out(static_cast<size_t>(s.n) * oh * ow * p.cout);
  const int cg = p.cin / p.group, ng = p.cout / p.group;
  // A 1 -> 1 convolution does not count as depthwise, but with a single channel both weight
  // formulas below give the same index.
  const bool depthwise = p.group > 1 && p.group == p.cin && p.cin == p.cout;
  for (int i = 0; i < s.n; ++i)
    for (int oy = 0; oy < oh; ++oy)
      for (int ox = 0; ox < ow; ++ox)
        for (int co = 0; co < p.cout; ++co) {
          // Output channels are split evenly over the groups. With group 2 and 8 -> 12, ng is 6
          // and cg is 4, so output channel 7 belongs to group 1 and reads input channels 4 to 7.
          const int g = co / ng;
          Acc acc = p.bias ? b[co] : 0;
          for (int ky = 0; ky < p.kh; ++ky)
            for (int kx = 0; kx < p.kw; ++kx) {
              // Maps a tap back to input coordinates, which are negative inside the top and left
              // padding. With pad 1 and stride 1, output row 0 and ky 0 give iy = -1, and ky 1
              // gives row 0.
              const int iy = oy * p.sh - p.pt + ky * p.dh, ix = ox * p.sw - p.pl + kx * p.dw;
              const bool inside = iy >= 0 && iy < s.h && ix >= 0 && ix < s.w;
              // The fused variant may not skip padding: fmaf(0, w, acc) with finite w leaves a
              // nonzero acc alone but can turn -0 into +0, and the indirect tests compare bits.
              if (!Fused && !inside) continue;
              for (int ci = 0; ci < cg; ++ci) {
                // The depthwise record interleaves the channels at every tap, so ci plays no part
                // there; cg is 1 and ci stays 0.
                const int at = depthwise ? (ky * p.kw + kx) * p.cout + co
                                         : ((co * p.kh + ky) * p.kw + kx) * cg + ci;
                const float x = inside ? in[((i * s.h + iy) * s.w + ix) * s.c + g * cg + ci] : 0.0f;
                if constexpr (Fused) {
                  acc = std::fmaf(x, w[at], acc);
                } else {
                  acc += static_cast<double>(x) * w[at];
                }
              }
            }
          // Written as a negated comparison so that -0 and NaN also become +0, not just negative
          // sums.
          if (p.relu && !(acc > 0)) acc = 0;
          // In the fused variant acc is a float, and storing it as a double loses nothing, so
          // FusedReference can convert it back exactly.
          out[((static_cast<size_t>(i) * oh + oy) * ow + ox) * p.cout + co] = acc;
        }
  return out;
}

std::vector<double> Direct(const Conv& p, const Shape& s, const std::vector<float>& in,
                           const std::vector<float>& w, const std::vector<float>& b, int oh,
                           int ow) {
  return Reference<false>(p, s, in, w, b, oh, ow);
}

// One layer over a bottom blob of its own, run once.
struct Fixture {
  // Runs the layer's life cycle in order: the bottom is registered before LoadWeights, which fails
  // with kNotFound without it, and the output and scratch sizes are asked for after Setup. The
  // record is only viewed here and not kept by the fixture, and some tests pass a temporary that
  // is gone once the constructor returns; those tests query the operator and do not run it.
  Fixture(const std::string& line, const Shape& s, const std::vector<std::uint8_t>& record,
          int bottom_type = 4, Net* net = nullptr) {
    bottom.AllocateZero(s.n, s.h, s.w, s.c, bottom_type, 0, 4, 1);
    store->SetBlob("x_output", &bottom);
    layer.ParseParam(line);
    load = layer.LoadWeights(WeightView(record.data(), record.size()), &consumed, store);
    // An early return leaves `setup` at its initial kOk, so a test has to look at `load` before
    // `setup` means anything.
    if (load != kOk) return;
    layer.SetNet(net);
    setup = layer.Setup(store);
    if (setup != kOk) return;
    // The -99 fill makes an output element that Forward leaves unwritten stand out in the
    // comparison.
    out.assign(static_cast<size_t>(layer.OutputBytes()) / 4, -99.0f);
    layer.SetOutputData(out.data());
    // One float more than requested keeps the vector non-empty, and data() usable, when no scratch
    // is needed. The -77 fill exposes a kernel that reads scratch before writing it, which zeros
    // could hide.
    scratch.assign(static_cast<size_t>(store->RequestedScratch()) / 4 + 1, -77.0f);
    layer.SetScratchData(scratch.data());
  }
  // Copies without a size check, so `in` must hold no more than n * h * w * c floats. Returns the
  // status of Forward and leaves the result in `out`.
  Status Run(const std::vector<float>& in) {
    std::memcpy(bottom.Data(), in.data(), in.size() * 4);
    return layer.Forward();
  }
  // The store is given the address of `bottom`, so a fixture has to stay where it was constructed.
  // Members are destroyed in reverse order, which takes the layer down before the blob it reads
  // from.
  StoreHolder store = std::make_shared<MemStore>();
  Blob bottom;
  Conv2DLayer layer;
  std::int64_t consumed = 0;
  Status load = kOk, setup = kOk;
  std::vector<float> out, scratch;
};

using ferrolin_test::ScopedSimdLevel;
using ferrolin_test::SimdLevel;
using ferrolin_test::SimdLevels;

// Runs a spread of shapes at every SIMD level and compares with the double reference within a
// tolerance, since the modes may add the taps in different orders and precisions.
TEST(Conv2DLayerCompute, MatchesTheDirectConvolution) {
  struct Case {
    const char* what;
    Conv p;
    Shape s;
  };
  // Builds a case with a square kernel and equal stride and dilation in both directions; the four
  // paddings stay separate so that uneven ones can be tried. The bias stays on by default.
  auto conv = [](int g, int cin, int cout, int k, int st, int d, int pt, int pb, int pl, int pr,
                 int relu) {
    Conv p;
    p.group = g, p.cin = cin, p.cout = cout, p.kh = p.kw = k, p.sh = p.sw = st, p.dh = p.dw = d;
    p.pt = pt, p.pb = pb, p.pl = pl, p.pr = pr, p.relu = relu;
    return p;
  };
  const Case cases[] = {
      {"pointwise 6->8", conv(1, 6, 8, 1, 1, 1, 0, 0, 0, 0, 0), {1, 5, 7, 6}},
      {"pointwise 6->3", conv(1, 8, 3, 1, 1, 1, 0, 0, 0, 0, 0), {1, 5, 7, 8}},
      {"pointwise 6->5", conv(1, 6, 5, 1, 1, 1, 0, 0, 0, 0, 0), {1, 5, 7, 6}},
      {"3x3 pad 1", conv(1, 3, 16, 3, 1, 1, 1, 1, 1, 1, 0), {1, 9, 8, 3}},
      {"stride 2", conv(1, 4, 8, 3, 2, 1, 1, 1, 1, 1, 0), {1, 9, 10, 4}},
      {"dilation 2", conv(1, 4, 12, 3, 1, 2, 2, 2, 2, 2, 0), {1, 8, 9, 4}},
      {"pads 1,0,1,0", conv(1, 5, 4, 3, 1, 1, 1, 0, 1, 0, 0), {1, 6, 6, 5}},
      {"group 2", conv(2, 8, 12, 3, 1, 1, 1, 1, 1, 1, 0), {1, 6, 7, 8}},
      {"group 4", conv(4, 8, 16, 3, 2, 1, 1, 1, 1, 1, 0), {1, 7, 7, 8}},
      {"group 2 pointwise", conv(2, 6, 8, 1, 1, 1, 0, 0, 0, 0, 0), {2, 3, 4, 6}},
      {"depthwise", conv(8, 8, 8, 3, 1, 1, 1, 1, 1, 1, 0), {1, 5, 5, 8}},
      {"depthwise 3x3 C16", conv(16, 16, 16, 3, 1, 1, 1, 1, 1, 1, 1), {1, 6, 8, 16}},
      {"depthwise 3x3 C12 stride 2", conv(12, 12, 12, 3, 2, 1, 1, 1, 1, 1, 0), {1, 7, 8, 12}},
      {"depthwise dilation 2", conv(4, 4, 4, 3, 1, 2, 2, 2, 2, 2, 0), {1, 6, 6, 4}},
      {"depthwise batch 2", conv(8, 8, 8, 3, 1, 1, 1, 1, 1, 1, 0), {2, 4, 6, 8}},
      {"depthwise 5x5", conv(4, 4, 4, 5, 1, 1, 2, 2, 2, 2, 0), {1, 6, 7, 4}},
      {"batch 2", conv(1, 3, 8, 3, 1, 1, 1, 1, 1, 1, 0), {2, 6, 5, 3}},
      {"grouped batch 2", conv(2, 4, 6, 3, 2, 1, 1, 1, 1, 1, 1), {2, 5, 6, 4}},
      {"batch 2 pointwise", conv(1, 4, 20, 1, 1, 1, 0, 0, 0, 0, 0), {2, 6, 5, 4}},
      {"relu", conv(1, 4, 8, 3, 1, 1, 1, 1, 1, 1, 1), {1, 6, 6, 4}},
  };
  for (SimdLevel level : SimdLevels()) {
    // In force for the whole iteration, so that the mode picked while the fixture is built and the
    // kernels run by Forward see the same CPU features.
    ScopedSimdLevel scope(level);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + ferrolin_test::SimdName(level));
      // Weights feeding one output channel: a 3x3 with group 2 over 8 inputs has 9 * 8 / 2 = 36,
      // and a depthwise 3x3 over 8 channels has 9 * 8 / 8 = 9.
      const int taps = c.p.kh * c.p.kw * c.p.cin / c.p.group;
      std::vector<float> w = RandomFloats(static_cast<size_t>(taps) * c.p.cout, 1);
      // Weights as the layer uses them after the 7-decimal truncation.
      for (float& v : w) v = static_cast<float>(static_cast<int>(v * 1e4f)) / 1e4f;
      const std::vector<float> b = RandomFloats(c.p.cout, 2);
      std::vector<float> bq = b;
      for (float& v : bq) v = static_cast<float>(static_cast<int>(v * 1e4f)) / 1e4f;
      std::vector<std::uint8_t> record;
      PutFloats(&record, w);
      PutFloats(&record, bq);
      Fixture f(c.p.Line(), c.s, record);
      ASSERT_EQ(f.load, kOk);
      ASSERT_EQ(f.setup, kOk);
      const std::vector<float> in = RandomFloats(static_cast<size_t>(c.s.n) * c.s.h * c.s.w * c.s.c, 3);
      ASSERT_EQ(f.Run(in), kOk);
      // The reference takes its output size from the layer's own top blob, so this test checks
      // values; the sizes are checked against literals in Conv2DLayerLines.
      const Blob* top = f.layer.Op()->Top();
      const auto want = Direct(c.p, c.s, in, w, bq, top->Height(), top->Width());
      ASSERT_EQ(f.out.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-5 for an
        // expected 0.01, but 2e-4 for an expected 20.
        ASSERT_NEAR(f.out[i], want[i], 1e-5 * std::max(1.0, std::fabs(want[i]))) << i;
      }
    }
  }
}

// Pins which mode and matrix kernel a shape gets, so that a change in the selection rules shows up
// here even when the results would still be right.
TEST(Conv2DLayerSelect, ModesKernelsAndTypes) {
  // A null kernel name marks a mode that is not one of the matrix modes and therefore has no
  // kernel to check.
  struct Case {
    Conv p;
    Shape s;
    int mode_avx, mode_plain;  // with and without AVX+FMA
    const char* kernel_avx;    // of the matrix modes
    const char* kernel_plain;
  };
  Conv pw;
  pw.cin = 6, pw.cout = 8;
  Conv k3 = pw;
  k3.cin = 3, k3.kh = k3.kw = 3, k3.pt = k3.pb = k3.pl = k3.pr = 1;
  Conv n3 = pw;
  n3.cin = 8, n3.cout = 3;
  Conv n5 = pw;
  n5.cout = 5;
  Conv one = pw;
  one.cin = one.cout = 1;
  Conv dw = pw;
  dw.cin = dw.cout = dw.group = 8;
  // The output count steers the pointwise kernels: 8 outputs get the AVX one when it is available,
  // 3 get the SSE kernel at both levels, and 5 or 1 stay generic. The 3x3 goes to mode 0, the
  // indirect one, with AVX+FMA and to matrix mode 2 without.
  const Case cases[] = {
      {pw, {1, 4, 4, 6}, 3, 3, "gemm_float_avx_dispatch", "inner_product_generic"},
      {k3, {1, 4, 4, 3}, 0, 2, nullptr, "inner_product_n4_sse"},
      {n3, {1, 4, 4, 8}, 3, 3, "inner_product_n3_sse", "inner_product_n3_sse"},
      {n5, {1, 4, 4, 6}, 3, 3, "inner_product_generic", "inner_product_generic"},
      {one, {1, 4, 4, 1}, 3, 3, "inner_product_generic", "inner_product_generic"},
      {dw, {1, 4, 4, 8}, 6, 6, nullptr, nullptr},
  };
  for (SimdLevel level : SimdLevels()) {
    ScopedSimdLevel scope(level);
    const bool avx = CpuHasAvxFma();
    for (const Case& c : cases) {
      // The group is not divided out here, so the depthwise record is longer than needed, 8 * 8 +
      // 8 = 72 floats where 8 + 8 would do. Loading has to accept the surplus.
      const int taps = c.p.kh * c.p.kw * c.p.cin;
      std::vector<std::uint8_t> record;
      PutFloats(&record, std::vector<float>(static_cast<size_t>(taps) * c.p.cout + c.p.cout, 0.5f));
      Fixture f(c.p.Line(), c.s, record);
      ASSERT_EQ(f.load, kOk);
      EXPECT_EQ(f.layer.Mode(), avx ? c.mode_avx : c.mode_plain) << c.p.Line();
      const char* kernel = avx ? c.kernel_avx : c.kernel_plain;
      // Must come before the cast below: in modes 0 and 6 the operator is of another class, and
      // the static_cast would be invalid.
      if (kernel == nullptr) continue;
      const auto* op = static_cast<const Conv2DGemmFloatModeX86*>(f.layer.Op());
      EXPECT_STREQ(op->KernelName(), kernel) << c.p.Line();
    }
  }
  // A 3x3 over 3 channels pads its rows of 27 to 28.
  {
    // The baseline level is needed to get a matrix mode at all, because with AVX+FMA this 3x3 goes
    // to mode 0, whose operator has no such row length.
    ScopedSimdLevel scope(SimdLevel::kBaseline);
    Fixture f(k3.Line(), {1, 4, 4, 3}, std::vector<std::uint8_t>(4 * (27 * 8 + 8)));
    EXPECT_EQ(static_cast<const Conv2DGemmFloatC*>(f.layer.Op())->RowLength(), 28);
  }
  // 8-bit weights: computed in float, converted back to 8 bits on output.
  Fixture q(pw.Line("y", "1 7 1 7 1 0"), {1, 2, 2, 6}, std::vector<std::uint8_t>(48 + 8));
  ASSERT_EQ(q.load, kOk);
  // weightType describes the weights as held for computing, here float, while storedWeightType
  // keeps the type they have in the record.
  EXPECT_EQ(q.layer.Op()->Desc().weightType, 4);
  EXPECT_EQ(q.layer.Op()->Desc().storedWeightType, 1);
  EXPECT_EQ(q.layer.Op()->Top()->ConvertedElemSize(), 1);
}

// Takes the four older line formats through parsing, loading and setup, then checks the derived
// fields, the output size and the blob names.
TEST(Conv2DLayerLines, FieldsShapesAndNames) {
  auto store = std::make_shared<MemStore>();
  Blob data;
  data.Reshape(1, 32, 32, 8, 4, 0, 4, 0);
  store->SetBlob("data_output", &data);
  struct Case {
    std::string line;
    int kind;  // 0 Convolution, 1 V2, 2 depthwise, 3 depthwise V2
    int oh, ow, group, pt, pb, pl, pr;
  };
  // The plain formats give one padding per direction, the V2 formats four in the order top,
  // bottom, left, right. Second case: height 32 with kernel 3, stride 2 and pad 0 gives (32 - 3) /
  // 2 + 1 = 15, while width with pad 1 stays 32. Third case: width with pads 1 and 0 gives 33 - 3
  // + 1 = 31, and the word "skip" before the name must be passed over.
  const Case cases[] = {
      {"Convolution c1 16 3 3 1 1 1 1 1 0 4 0 4 0 4 0 data c1", 0, 32, 32, 1, 1, 1, 1, 1},
      {"Convolution c1 16 3 3 2 1 0 1 1 0 4 0 4 0 4 0 data c1", 0, 15, 32, 1, 0, 0, 1, 1},
      {"ConvolutionV2 skip c1 16 3 3 1 1 2 0 1 0 1 0 4 0 4 0 4 0 data c1", 1, 32, 31, 1, 2, 0, 1, 0},
      {"DepthwiseSeparableConvolution c1 8 3 3 1 1 1 1 1 0 4 0 4 0 4 0 data c1", 2, 32, 32, 8, 1, 1, 1, 1},
      {"DepthwiseSeparableConvolutionV2 c1 8 3 3 1 1 0 1 1 1 1 0 4 0 4 0 4 0 data c1", 3, 31, 32, 8, 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Conv2DLayer layer;
    // Each format has its own parser, and the store is passed along because the line does not
    // state the input channels.
    const Status parsed =
        c.kind == 0   ? layer.ParseConvolution(c.line, store)
        : c.kind == 1 ? layer.ParseConvolutionV2(c.line, store)
        : c.kind == 2 ? layer.ParseDepthwiseSeparableConvolution(c.line, store)
                      : layer.ParseDepthwiseSeparableConvolutionV2(c.line, store);
    ASSERT_EQ(parsed, kOk) << c.line;
    const Conv2DParam& p = layer.Param();
    // Not on the line: the 8 comes from the channels of the "data_output" blob, as does the group
    // count of the depthwise formats.
    EXPECT_EQ(p.channelIn, 8);
    EXPECT_EQ(p.group, c.group);
    EXPECT_EQ(p.padTop, c.pt);
    EXPECT_EQ(p.padBottom, c.pb);
    EXPECT_EQ(p.padLeft, c.pl);
    EXPECT_EQ(p.padRight, c.pr);
    // Counts the weights of the whole layer here, not of one output: 9 * 8 * 16 = 1152 for the
    // plain cases and 9 * 8 * 8 / 8 = 72 for the depthwise ones.
    const int taps = p.kernelH * p.kernelW * p.channelIn * p.channelOut / p.group;
    std::vector<std::uint8_t> record(static_cast<size_t>(taps + p.channelOut) * 4);
    std::int64_t consumed = 0;
    ASSERT_EQ(layer.LoadWeights(WeightView(record.data(), record.size()), &consumed, store), kOk);
    ASSERT_EQ(layer.Setup(store), kOk);
    const Blob* top = store->GetBlob("c1_output");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Height(), c.oh) << c.line;
    EXPECT_EQ(top->Width(), c.ow) << c.line;
    EXPECT_EQ(layer.OutputBytes(), c.oh * c.ow * p.channelOut * 4);
    EXPECT_EQ(consumed, static_cast<std::int64_t>(record.size()));
    // A fresh store for the next case, because every case is named c1. Weight blobs left from this
    // one would be shared by name, and the next load would then consume 0 bytes.
    store = std::make_shared<MemStore>();
    store->SetBlob("data_output", &data);
  }
  Conv2DLayer missing;
  EXPECT_EQ(missing.ParseConvolution("Convolution c1 16 3 3 1 1 1 1 1 0 4 0 4 0 4 0 nope c1", store),
            kNotFound);
  // A parser accepts just its own format: a line starting with "ConvolutionV2" is refused by
  // ParseConvolution even though its bottom exists.
  EXPECT_EQ(missing.ParseConvolution("ConvolutionV2 c1 16 3 3 1 1 1 1 1 0 4 0 4 0 4 0 data c1", store),
            kSizeMismatch);

  ferrolin_test::DiagCapture diag;
  Blob vec;
  vec.Reshape(1, 1, 1, 16, 4, 0, 4, 0);
  store->SetBlob("v_output", &vec);
  Conv2DLayer ip;
  // The top name differs from the layer name. That is reported but is not an error: parsing
  // succeeds and the top is called after the layer.
  ASSERT_EQ(ip.ParseInnerProduct("InnerProduct fc 5 1 0 4 0 4 0 4 0 v other", store), kOk);
  EXPECT_NE(diag.text().find("ERROR!! layer_name top_name should same fc, other!!"),
            std::string::npos);
  EXPECT_EQ(ip.TopNames(), "fc");
  // The mode is already known after parsing. A 1x1x1x16 bottom makes the inner product a pointwise
  // convolution on a single pixel, hence the same mode as the 1x1 cases above.
  EXPECT_EQ(ip.Mode(), 3);
}

TEST(Conv2DLayerLines, OutputSizeArithmetic) {
  struct Case {
    int in, pad, k, d, s, out;
  };
  // A dilated kernel spans d * (k - 1) + 1 inputs, and the size is (in + both pads - span) / s +
  // 1. For {5, 2, 3, 2, 1} the span is 5, giving (9 - 5) / 1 + 1 = 5. The last three expect 0: the
  // span exceeds the input in two of them, and a stride of 0 must not reach the division.
  const Case cases[] = {{5, 0, 3, 1, 2, 2}, {5, 2, 3, 2, 1, 5}, {5, 1, 3, 1, 2, 3},
                        {2, 0, 3, 1, 1, 0}, {4, 0, 3, 2, 1, 0}, {4, 1, 3, 1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ConvOutputSize(c.in, c.pad, c.pad, c.k, c.d, c.s), c.out) << c.in << " " << c.k;
  }
}

TEST(Conv2DLayerLoad, ConsumedBytesAndSharedWeights) {
  Conv p;
  p.cin = 4, p.cout = 8, p.kh = p.kw = 3, p.pt = p.pb = p.pl = p.pr = 1;
  const Shape s{1, 5, 5, 4};
  // Weights 3 * 3 * 4 * 8 = 288 and 8 biases, 4 bytes each, so 1184 in total. The cases without
  // bias or with group 2 need less, and `consumed` must report what they use and not the record's
  // length.
  std::vector<std::uint8_t> record(4 * (288 + 8));
  Fixture with(p.Line(), s, record);
  EXPECT_EQ(with.consumed, 1184);
  Conv nb = p;
  nb.bias = 0;
  Fixture without(nb.Line(), s, record);
  EXPECT_EQ(without.consumed, 1152);
  Conv grouped = p;
  grouped.group = 2;
  Fixture g(grouped.Line(), s, record);
  // Two groups halve the inputs of each output: 9 * 2 * 8 = 144 weights.
  EXPECT_EQ(g.consumed, 4 * (144 + 8));

  // A second layer of the same name shares the first one's blobs.
  Conv2DLayer second;
  // Same name and same store as `with`, so the blobs are found there. Zero consumed bytes keeps
  // the caller's position in the weight data right for the layer that follows.
  second.ParseParam(p.Line());
  std::int64_t consumed = 0;
  ASSERT_EQ(second.LoadWeights(WeightView(record.data(), record.size()), &consumed, with.store), kOk);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(second.Op()->Weight(), with.layer.Op()->Weight());
  EXPECT_EQ(second.Op()->Bias(), with.layer.Op()->Bias());
}

// Each case spoils one thing in a configuration that is otherwise valid, and loading must return
// the listed status before anything is set up or run.
TEST(Conv2DLayerLoad, RefusesWhatCannotBeComputed) {
  ferrolin_test::DiagCapture diag;
  Conv ok;
  ok.cin = 4, ok.cout = 8, ok.kh = ok.kw = 3;
  const Shape s{1, 5, 5, 4};
  std::vector<std::uint8_t> record(4 * (288 + 8));
  struct Case {
    const char* what;
    Conv p;
    Shape s;
    int bottom_type;
    std::string types;
    Status load;
  };
  Conv cin = ok;
  cin.cin = 3;
  Conv stride0 = ok;
  stride0.sh = 0;
  Conv dil0 = ok;
  dil0.dw = 0;
  Conv k0 = ok;
  k0.kh = 0;
  // 3 divides neither the 4 input nor the 8 output channels.
  Conv group3 = ok;
  group3.group = 3;
  // A height of 7 over 5 input rows without padding leaves no output row.
  Conv big = ok;
  big.kh = 7;
  const Case cases[] = {
      {"channelIn differs", cin, s, 4, "4 0 4 0 4 0", kSizeMismatch},
      {"stride 0", stride0, s, 4, "4 0 4 0 4 0", kSizeMismatch},
      {"dilation 0", dil0, s, 4, "4 0 4 0 4 0", kSizeMismatch},
      {"kernel 0", k0, s, 4, "4 0 4 0 4 0", kSizeMismatch},
      {"group 3", group3, s, 4, "4 0 4 0 4 0", kSizeMismatch},
      {"kernel above input", big, s, 4, "4 0 4 0 4 0", kSizeMismatch},
      {"stored type 3", ok, s, 4, "3 0 4 0 4 0", kSizeMismatch},
      {"16-bit bottom", ok, s, 2, "4 0 4 0 4 0", kTypeMismatch},
      {"short record", ok, s, 4, "4 0 4 0 4 0", kSizeMismatch},
  };
  for (const Case& c : cases) {
    // The label doubles as a switch: this case differs from a valid one just by its 100 bytes
    // where 1184 are needed, so renaming it here or in the table would make it load normally.
    const bool short_record = std::string(c.what) == "short record";
    std::vector<std::uint8_t> bytes(short_record ? 100 : record.size());
    Fixture f(c.p.Line("y", c.types), c.s, bytes, c.bottom_type);
    EXPECT_EQ(f.load, c.load) << c.what;
  }
  // A "Conv2D" line whose bottom is missing stops at load.
  auto store = std::make_shared<MemStore>();
  Conv2DLayer layer;
  layer.ParseParam(ok.Line());
  std::int64_t consumed = 0;
  // Drops the messages of the refused cases above, so that the search below sees just the text of
  // this load.
  diag.Clear();
  EXPECT_EQ(layer.LoadWeights(WeightView(record.data(), record.size()), &consumed, store), kNotFound);
  EXPECT_NE(diag.text().find("y can not find layer name = x !!!"), std::string::npos);
  // A weight blob shared without its bias blob.
  Blob bottom, stray;
  bottom.Reshape(1, 5, 5, 4, 4, 0, 4, 0);
  store->SetBlob("x_output", &bottom);
  // Weights are shared by blob name, and a layer with a bias needs both blobs. Finding the weights
  // alone is refused, and the bias is not read from the record instead.
  store->SetWeightBlob("y_weight_blob", &stray);
  EXPECT_EQ(layer.LoadWeights(WeightView(record.data(), record.size()), &consumed, store),
            kSizeMismatch);
}

// Checks that ReLU acts on the integer sum and the rescale comes afterwards, with the rounding
// term added to clamped values too.
TEST(Conv2DLayerCompute, EightBitWeightsRescaleAfterTheClamp) {
  // 1x1, 4 -> 4, weight fl 7, bias fl 7, top fl 0: shift -7.
  Conv p;
  p.cin = 4, p.cout = 4, p.relu = 1;
  const std::vector<std::int8_t> w = {10, -20, 30, -40, 5, 6, 7, 8, -1, -2, -3, -4, 0, 0, 0, 127};
  // The bias has the accumulator's fraction length, 7 from the weights plus 0 from the input, so
  // it is added as it stands.
  const std::vector<std::int8_t> b = {3, -3, 0, -128};
  std::vector<std::uint8_t> record;
  for (auto v : w) record.push_back(static_cast<std::uint8_t>(v));
  for (auto v : b) record.push_back(static_cast<std::uint8_t>(v));
  for (SimdLevel level : SimdLevels()) {
    ScopedSimdLevel scope(level);
    const Shape s{1, 3, 3, 4};
    Fixture f(p.Line("y", "1 7 1 7 4 0"), s, record);
    ASSERT_EQ(f.load, kOk);
    EXPECT_EQ(f.layer.Op()->OutputShift(), -7);
    std::vector<float> in(36);
    // Whole numbers from -4 to 4 keep the sums exact, which leaves the rescale as the thing being
    // measured.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(static_cast<int>(i % 9) - 4);
    ASSERT_EQ(f.Run(in), kOk);
    for (int px = 0; px < 9; ++px) {
      for (int co = 0; co < 4; ++co) {
        double x = b[co];
        for (int ci = 0; ci < 4; ++ci) x += static_cast<double>(w[co * 4 + ci]) * in[px * 4 + ci];
        if (x < 0) x = 0;
        // First pixel, inputs -4 -3 -2 -1: output 0 sums to 3 - 40 + 60 - 60 + 40 = 3 and gives
        // 3.015625 / 128 = 0.02356. Output 1 sums to -63, is clamped to 0 and still gives 0.015625
        // / 128 = 0.000122; clamping after the rescale would give 0.
        const double want = (x + std::ldexp(1.0, -6)) * std::ldexp(1.0, -7);
        EXPECT_NEAR(f.out[px * 4 + co], want, 1e-6) << px << " " << co;
      }
    }
  }
}

TEST(Conv2DLayerCompute, RescaleRuleForBothSignsOfTheShift) {
  // 37 and 20 are not multiples of 8, so elements remain after the full vectors and must follow
  // the same rule.
  std::vector<float> v(37, 3.0f);
  RescaleIntegerOutput(v.data(), 37, -7);
  // A negative shift s adds 2^(s + 1) before multiplying by 2^s, here 1/64 and 1/128. A positive
  // shift just multiplies, so 3 becomes 12 for s = 2.
  for (float x : v) EXPECT_FLOAT_EQ(x, (3.0f + 1.0f / 64) / 128);
  std::vector<float> u(20, 3.0f);
  RescaleIntegerOutput(u.data(), 20, 2);
  for (float x : u) EXPECT_EQ(x, 12.0f);
  // Bias alignment: integer v at its fraction length moved to the
  // accumulator's.
  EXPECT_EQ(AlignBias(5, 11, 8), 40.0f);
  // Two fraction bits are dropped, so 5 / 4 = 1.25 becomes 1 and -5 becomes -1. The call above
  // goes the other way: 5 gains three bits and becomes 40.
  EXPECT_EQ(AlignBias(5, 11, 13), 1.0f);
  EXPECT_EQ(AlignBias(-5, 11, 13), -1.0f);
}

// Input 8x8x3 -> 3x3 conv (ReLU) -> 1x1 conv -> inner product.
std::string SmallNet() {
  // The 3x3 with pad 1 keeps 8x8, and the 1x1 reduces to 4 channels, so the inner product sees 8 *
  // 8 * 4 = 256 inputs. The weights have to be appended in the order of these lines.
  return "1 3 0\ndata 1 8 8 3 4 0\n"
         "Convolution c1 8 3 3 1 1 1 1 1 1 4 0 4 0 4 0 data c1\n"
         "Convolution c2 4 1 1 1 1 0 0 1 0 4 0 4 0 4 0 c1 c2\n"
         "InnerProduct fc 5 1 0 4 0 4 0 4 0 c2 fc\n";
}

TEST(Conv2DLayerNetwork, ThreadCountDoesNotChangeTheResult) {
  std::vector<std::uint8_t> weights;
  PutFloats(&weights, RandomFloats(27 * 8 + 8, 4));
  PutFloats(&weights, RandomFloats(8 * 4 + 4, 5));
  PutFloats(&weights, RandomFloats(8 * 8 * 4 * 5 + 5, 6));
  std::vector<float> results[2];
  int i = 0;
  for (int threads : {1, 4}) {
    ferrolin_test::FacadeNet net(SmallNet(), weights, threads);
    ASSERT_EQ(net.init, 0);
    net.Fill("data", 0.25f);
    ASSERT_EQ(net.facade.Forward(), 0);
    results[i++] = net.Read("fc");
  }
  ASSERT_EQ(results[0].size(), 5u);
  // Exact equality, not a tolerance: splitting the work over threads must not change how any
  // output is summed.
  EXPECT_EQ(results[0], results[1]);
}

// Checks the inner product against a plain sum over 16 inputs; after the 5 outputs, the line's "1
// 1" turns on bias and ReLU, which is why negative sums are expected as 0.
TEST(Conv2DLayerNetwork, SingleVectorInnerProductRunsAsConvolution) {
  const std::vector<float> w = RandomFloats(16 * 5, 7), b = RandomFloats(5, 8);
  std::vector<std::uint8_t> weights;
  PutFloats(&weights, w);
  PutFloats(&weights, b);
  ferrolin_test::FacadeNet net("1 1 0\ndata 1 1 1 16 4 0\nInnerProduct fc 5 1 1 4 0 4 0 4 0 data fc\n",
                               weights);
  ASSERT_EQ(net.init, 0);
  const std::vector<float> in = net.Fill("data", 0.5f);
  ASSERT_EQ(net.facade.Forward(), 0);
  const std::vector<float> out = net.Read("fc");
  ASSERT_EQ(out.size(), 5u);
  for (int j = 0; j < 5; ++j) {
    double acc = b[j];
    for (int k = 0; k < 16; ++k) acc += static_cast<double>(in[k]) * w[j * 16 + k];
    EXPECT_NEAR(out[j], std::max(acc, 0.0), 1e-5) << j;
  }
}

}  // namespace
}  // namespace ferrolin

namespace ferrolin {
namespace {

// Weights and biases k / 128: the 7-decimal truncation keeps them exactly.
std::vector<float> Grid(size_t n, unsigned seed) {
  // 1/128 is 0.0078125, exactly seven decimals, so cutting there changes nothing and the reference
  // can use these values directly in a bit comparison. The seed makes a run repeatable, but the
  // distribution's output may differ between standard libraries, so no test may rely on particular
  // values.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-127, 127);
  std::vector<float> v(n);
  for (float& x : v) x = static_cast<float>(d(rng)) / 128.0f;
  return v;
}

// The fused accumulator was a float to begin with, so converting back from double is exact and the
// result can be compared by memcmp.
std::vector<float> FusedReference(const Conv& p, const Shape& s, const std::vector<float>& in,
                                  const std::vector<float>& w, const std::vector<float>& b,
                                  int oh, int ow) {
  const std::vector<double> v = Reference<true>(p, s, in, w, b, oh, ow);
  return std::vector<float>(v.begin(), v.end());
}

struct Conv3x3 {
  // Takes group, inputs, outputs, stride, dilation, padding and ReLU. The padding applies to all
  // four sides.
  static Conv Make(int g, int cin, int cout, int st, int d, int pad, int relu) {
    Conv p;
    p.group = g, p.cin = cin, p.cout = cout, p.kh = p.kw = 3, p.sh = p.sw = st, p.dh = p.dw = d;
    p.pt = p.pb = p.pl = p.pr = pad, p.relu = relu;
    return p;
  }
};

TEST(Conv2DIndirect, BitEqualToTheFusedReference) {
  if (!CpuHasAvxFma()) GTEST_SKIP() << "the indirect mode needs AVX+FMA";
  struct Case {
    Conv p;
    Shape s;
  };
  std::vector<Case> cases = {
      {Conv3x3::Make(2, 6, 10, 1, 1, 1, 0), {1, 5, 6, 6}},
      {Conv3x3::Make(4, 8, 12, 2, 1, 1, 1), {1, 7, 7, 8}},
      {Conv3x3::Make(1, 3, 9, 1, 2, 2, 0), {2, 6, 5, 3}},
      {Conv3x3::Make(1, 5, 8, 2, 1, 0, 0), {1, 9, 8, 5}},
  };
  // Output sizes 1 to 13 pixels (tails of the 6-pixel tiles).
  for (int w = 1; w <= 13; ++w) cases.push_back({Conv3x3::Make(1, 2, 8, 1, 1, 1, 0), {1, 1, w, 2}});
  // 1 to 17 channels per group (tails of the 8-channel blocks).
  for (int n = 1; n <= 17; ++n) cases.push_back({Conv3x3::Make(1, 3, n, 1, 1, 1, 1), {1, 3, 4, 3}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p.Line());
    const int taps = 9 * c.p.cin / c.p.group;
    const auto w = Grid(static_cast<size_t>(taps) * c.p.cout, 1);
    const auto b = Grid(c.p.cout, 2);
    std::vector<std::uint8_t> record;
    PutFloats(&record, w);
    PutFloats(&record, b);
    Fixture f(c.p.Line(), c.s, record);
    ASSERT_EQ(f.load, kOk);
    // Without this check a shape that moved to another mode would be compared bit for bit with an
    // order of additions that mode does not promise.
    ASSERT_EQ(f.layer.Mode(), 0);
    const auto in = RandomFloats(static_cast<size_t>(c.s.n) * c.s.h * c.s.w * c.s.c, 3);
    ASSERT_EQ(f.Run(in), kOk);
    const Blob* top = f.layer.Op()->Top();
    const auto want = FusedReference(c.p, c.s, in, w, b, top->Height(), top->Width());
    ASSERT_EQ(f.out.size(), want.size());
    // Comparing bytes also tells -0 from +0, which a float comparison would not.
    EXPECT_EQ(std::memcmp(f.out.data(), want.data(), want.size() * 4), 0);
  }
}

// The indirect mode keeps a buffer that depends on where the input lies. The test checks that it
// is reused while the address stays and rebuilt when the address changes.
TEST(Conv2DIndirect, MovedInputRebuildsTheBuffer) {
  if (!CpuHasAvxFma()) GTEST_SKIP() << "the indirect mode needs AVX+FMA";
  const Conv p = Conv3x3::Make(1, 4, 8, 1, 1, 1, 0);
  const Shape s{1, 5, 5, 4};
  const auto w = Grid(9 * 4 * 8, 4), b = Grid(8, 5);
  std::vector<std::uint8_t> record;
  PutFloats(&record, w);
  PutFloats(&record, b);
  Fixture f(p.Line(), s, record);
  ASSERT_EQ(f.load, kOk);
  const auto in = RandomFloats(100, 6);
  ASSERT_EQ(f.Run(in), kOk);
  const auto* op = static_cast<const Conv2DIndirectFloat*>(f.layer.Op());
  EXPECT_TRUE(op->Rebuilt());
  ASSERT_EQ(f.Run(in), kOk);
  // Rebuilt() reports on the latest Forward: true for the first run, false for this second one at
  // the same address.
  EXPECT_FALSE(op->Rebuilt());
  // The same size at another address, as a re-planned arena gives it.
  std::vector<float> moved(in.size() + 32, 0.0f);
  std::memcpy(moved.data() + 16, in.data(), in.size() * 4);
  // Clearing the old place means that stale addresses would read zeros and fail the comparison at
  // the end.
  std::memset(f.bottom.Data(), 0, in.size() * 4);
  void* old = f.bottom.Data();
  f.bottom.SetDataPointer(moved.data() + 16);
  ASSERT_EQ(f.layer.Forward(), kOk);
  // Put back before `moved` goes away: it is declared after the fixture and so is destroyed first,
  // which would leave the blob pointing at freed memory.
  f.bottom.SetDataPointer(old);
  EXPECT_TRUE(op->Rebuilt());
  const auto want = FusedReference(p, s, in, w, b, 5, 5);
  EXPECT_EQ(std::memcmp(f.out.data(), want.data(), want.size() * 4), 0);
}

TEST(Conv2DIndirect, IntegerWeightsAndTruncatedFloats) {
  for (SimdLevel level : SimdLevels()) {
    ScopedSimdLevel scope(level);
    // 8-bit weights, weight fl 7, bias fl 7, top fl 0: s = -7, ReLU first.
    const Conv p = Conv3x3::Make(1, 2, 3, 1, 1, 1, 1);
    std::vector<std::int8_t> w(9 * 2 * 3);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::int8_t>(static_cast<int>(i * 7 % 41) - 20);
    const std::vector<std::int8_t> b = {5, -90, 0};
    // Copying int8 into bytes wraps modulo 256, so -20 is stored as 236, the bit pattern an 8-bit
    // record holds.
    std::vector<std::uint8_t> record(w.begin(), w.end());
    record.insert(record.end(), b.begin(), b.end());
    const Shape s{1, 4, 3, 2};
    Fixture f(p.Line("y", "1 7 1 7 4 0"), s, record);
    ASSERT_EQ(f.load, kOk);
    std::vector<float> in(24);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(static_cast<int>(i % 5) - 2);
    ASSERT_EQ(f.Run(in), kOk);
    std::vector<float> wf(w.begin(), w.end()), bf(b.begin(), b.end());
    Conv plain = p;
    plain.relu = 1;
    const auto v = Direct(plain, s, in, wf, bf, 4, 3);
    for (size_t i = 0; i < v.size(); ++i) {
      // The reference has already clamped, so a negative sum is expected as 2^-13 and not as 0.
      EXPECT_NEAR(f.out[i], (v[i] + std::ldexp(1.0, -6)) * std::ldexp(1.0, -7), 1e-6) << i;
    }
  }
  // Float weights are cut to 7 decimals at load.
  const Conv p = Conv3x3::Make(1, 1, 1, 1, 1, 1, 0);
  std::vector<float> w(9, 0.0f);
  // Index 4 is the centre of the 3x3. With pad 1 on a 1x1 input it is the one tap that meets real
  // data, so the output is this weight times 1 plus the bias.
  w[4] = 0.123456789f;
  std::vector<std::uint8_t> record;
  PutFloats(&record, w);
  PutFloats(&record, {0.987654321f});
  Fixture f(p.Line(), {1, 1, 1, 1}, record);
  ASSERT_EQ(f.Run({1.0f}), kOk);
  EXPECT_FLOAT_EQ(f.out[0], 0.1234567f + 0.9876543f);
}

// Asks for the path the depthwise operator would take and does not run it, so zero weights are
// enough.
TEST(Conv2DDepthwise, RowKernelsOnX86AvxWhenTheCheckAllows) {
  using Path = Conv2DDepthwiseFloatModeX86::Path;
  // An awkward shape on purpose: stride 3, dilation 2 and 6 channels. It must still get row
  // kernels, but 6 channels do not fill sixteen lanes, so AVX-512 is not expected for it even
  // where available.
  const Conv odd = Conv3x3::Make(6, 6, 6, 3, 2, 1, 0);
  for (SimdLevel level : SimdLevels()) {
    ScopedSimdLevel scope(level);
    const bool off = level == SimdLevel::kBaseline;
    std::vector<std::uint8_t> record(4 * (9 * odd.cout + odd.cout));
    Fixture f(odd.Line(), {1, 5, 7, 6}, record);
    ASSERT_EQ(f.load, kOk);
    ASSERT_EQ(f.layer.Mode(), 6);
    const auto* op = static_cast<const Conv2DDepthwiseFloatModeX86*>(f.layer.Op());
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(op->ChoosePath(), CpuHasAvxFma() ? Path::kAvxRows : Path::kSseRows) << off;
    // Sixteen lanes where the channels fill them.
    const Conv wide = Conv3x3::Make(16, 16, 16, 3, 1, 1, 0);
    std::vector<std::uint8_t> wide_record(4 * (9 * wide.cout + wide.cout));
    Fixture g(wide.Line(), {1, 5, 7, 16}, wide_record);
    ASSERT_EQ(g.load, kOk);
    const auto* wide_op = static_cast<const Conv2DDepthwiseFloatModeX86*>(g.layer.Op());
    // And only with both tensors on 64 bytes: the output is placed here, on a
    // line and 16 bytes past one (the fixture's own vector promises neither).
    std::vector<float> lines(g.out.size() + 32);
    // Floats are 4 bytes, so the loop stops after at most 15 steps; with the 4 floats added
    // further down, the 32 spare ones are enough.
    float* on_line = lines.data();
    while (reinterpret_cast<std::uintptr_t>(on_line) % 64 != 0) ++on_line;
    // ChoosePath looks at the output address current at the time of the call, so the same operator
    // can answer differently after each SetOutputData.
    g.layer.SetOutputData(on_line);
    EXPECT_EQ(wide_op->ChoosePath(), CpuHasAvx512()  ? Path::kAvx512Rows
                                     : CpuHasAvxFma() ? Path::kAvxRows
                                                      : Path::kSseRows)
        << ferrolin_test::SimdName(level);
    g.layer.SetOutputData(on_line + 4);
    EXPECT_EQ(wide_op->ChoosePath(), CpuHasAvxFma() ? Path::kAvxRows : Path::kSseRows)
        << ferrolin_test::SimdName(level);
#else
    EXPECT_EQ(op->ChoosePath(), Path::kGeneral) << off;
#endif
  }
}

// The row kernels, AVX-512, AVX and SSE, on 1 and 4 threads, give the
// general loop's bits: odd and even sizes, 3x3, 5x5 and 3x1 filters,
// strides, dilation, uneven padding, channel counts with and without a
// vector tail; the second run allocates nothing.
TEST(Conv2DDepthwiseThreads, RowKernelsGiveTheGeneralLoopsBits) {
  struct Case {
    Conv p;
    Shape s;
  };
  // Depthwise throughout, so one channel count serves as group, input and output. The kernel may
  // be rectangular and the four paddings may differ.
  auto make = [](int c, int kh, int kw, int st, int d, int pt, int pb, int pl, int pr, int relu) {
    Conv p;
    p.group = p.cin = p.cout = c;
    p.kh = kh, p.kw = kw, p.sh = p.sw = st, p.dh = p.dw = d;
    p.pt = pt, p.pb = pb, p.pl = pl, p.pr = pr, p.relu = relu;
    return p;
  };
  const Case cases[] = {
      {make(16, 3, 3, 1, 1, 1, 1, 1, 1, 0), {1, 8, 6, 16}},
      {make(12, 3, 3, 1, 1, 1, 1, 1, 1, 1), {1, 7, 5, 12}},
      {make(8, 5, 5, 1, 1, 2, 2, 2, 2, 0), {2, 9, 7, 8}},
      {make(20, 5, 5, 2, 1, 2, 2, 2, 2, 1), {1, 11, 9, 20}},
      {make(8, 3, 3, 1, 2, 2, 2, 2, 2, 0), {1, 6, 7, 8}},
      {make(4, 3, 3, 1, 1, 1, 0, 0, 2, 0), {1, 5, 6, 4}},
      {make(3, 3, 1, 1, 1, 1, 1, 0, 0, 1), {1, 4, 3, 3}},
      {make(32, 5, 5, 1, 1, 2, 2, 2, 2, 0), {1, 65, 31, 32}},
      {make(16, 3, 3, 1, 1, 1, 1, 1, 1, 1), {1, 64, 33, 16}},
      // The sliding-window rows: padding wider than half the window, uneven
      // padding, widths of a tile and below, channel vectors with a tail,
      // a last tile that ends one column short of the inside.
      {make(48, 3, 3, 1, 1, 2, 2, 2, 2, 1), {1, 9, 21, 48}},
      {make(32, 3, 3, 1, 1, 1, 1, 3, 0, 0), {1, 5, 18, 32}},
      {make(16, 5, 5, 1, 1, 2, 2, 2, 2, 0), {1, 6, 16, 16}},
      {make(16, 5, 5, 1, 1, 0, 0, 0, 0, 1), {1, 8, 20, 16}},
      {make(28, 5, 5, 1, 1, 2, 2, 2, 2, 1), {2, 7, 11, 28}},
      {make(12, 3, 3, 1, 1, 1, 1, 1, 1, 0), {1, 5, 20, 12}},
      {make(16, 3, 3, 1, 1, 1, 1, 1, 1, 0), {1, 4, 2, 16}},
      {make(16, 3, 3, 1, 1, 1, 1, 1, 1, 0), {1, 5, 32, 16}},
      {make(16, 5, 5, 1, 1, 2, 2, 2, 2, 1), {1, 6, 33, 16}},
  };
  for (SimdLevel level : SimdLevels()) {
    ScopedSimdLevel scope(level);
    for (const Case& c : cases) {
      const int taps = c.p.kh * c.p.kw;
      // The one extra row of cout values after the taps is the bias, so a single array fills the
      // whole record.
      const auto weights = RandomFloats(static_cast<size_t>(taps + 1) * c.p.cout, 3);
      std::vector<std::uint8_t> record;
      PutFloats(&record, weights);
      const auto in = RandomFloats(static_cast<size_t>(c.s.n) * c.s.h * c.s.w * c.s.c, 4);
      for (int threads : {1, 4}) {
        // Declared before the fixture, which is given its address, so the net outlives the layer
        // that uses it.
        Net net;
        net.SetNumThreads(threads);
        Fixture f(c.p.Line(), c.s, record, 4, &net);
        ASSERT_EQ(f.setup, kOk);
        ASSERT_EQ(f.Run(in), kOk);
        // Counting starts after the first run, which may still allocate working memory. It stops
        // before `expected` is created, whose allocation would otherwise be counted.
        kivo_test::AllocationCounter counter;
        ASSERT_EQ(f.layer.Forward(), kOk);
        EXPECT_EQ(counter.stop(), 0u);
        const Conv2D* op = f.layer.Op();
        const Blob* top = op->Top();
        // Filled with the same -99 as the fixture's output, so an element that neither side writes
        // compares equal and one that a single side writes does not.
        std::vector<float> expected(f.out.size(), -99.0f);
        const std::int64_t in_image = static_cast<std::int64_t>(c.s.h) * c.s.w * c.s.c;
        const std::int64_t out_image =
            static_cast<std::int64_t>(top->Height()) * top->Width() * c.s.c;
        for (int i = 0; i < c.s.n; ++i) {
          // Handles one image, so batches are walked here with the per-image strides. Weights and
          // bias come from the operator as loaded, which lets random values be used: any cut made
          // at load applies to both sides.
          forward_depthwise_conv2d_float(in.data() + i * in_image, expected.data() + i * out_image,
                                         static_cast<const float*>(op->Weight()->Data()),
                                         static_cast<const float*>(op->Bias()->Data()),
                                         top->Height(), top->Width(), c.s.h, c.s.w, c.s.c, c.p.pt,
                                         c.p.pl, c.p.kh, c.p.kw, c.p.sh, c.p.sw, c.p.dh, c.p.dw,
                                         c.p.relu);
        }
        EXPECT_TRUE(ferrolin_test::SameBits(f.out, expected))
            << c.p.Line() << " " << c.s.h << "x" << c.s.w << " threads " << threads << " on "
            << ferrolin_test::SimdName(level);
      }
    }
  }
}

TEST(Conv2DDepthwise, IntegerWeightsStayWholeNumbers) {
  const Conv p = Conv3x3::Make(4, 4, 4, 1, 1, 1, 0);
  // Nine taps for each of 4 channels make 36 weights, followed by 4 biases, one byte each and with
  // the value 1.
  std::vector<std::uint8_t> record(36 + 4, 1);
  record[0] = static_cast<std::uint8_t>(-3);
  Fixture f(p.Line("y", "1 6 1 8 4 0"), {1, 4, 4, 4}, record);
  ASSERT_EQ(f.load, kOk);
  // The weight stays the integer -3 as a float and is not divided by 2^6; the fraction lengths
  // take effect in the output rescale instead.
  EXPECT_EQ(static_cast<const float*>(f.layer.Op()->Weight()->Data())[0], -3.0f);
  // Bias fl 8 against the accumulator's fl 6 + 0: (1 + 2) >> 2 = 0.
  EXPECT_EQ(static_cast<const float*>(f.layer.Op()->Bias()->Data())[0], 0.0f);
}

}  // namespace
}  // namespace ferrolin
