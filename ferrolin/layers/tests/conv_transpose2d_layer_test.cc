// The transposed convolution on its three column-product paths against a
// plain scatter loop accumulated in double.
#include "ferrolin/layers/conv_transpose2d_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/tests/float_test_values.h"

namespace ferrolin {
namespace {

using ferrolin_test::RandomFloats;

using ferrolin_test::PutFloats;

// One transposed convolution, described once for the layer line, the reference loop and the buffer
// sizes. The defaults turn 4x4 into 8x8, as (4 - 1) * 2 - 2 + 4 = 8, and the tests copy them and
// change a few fields.
struct Deconv {
  int n = 1, h = 4, w = 4, cin = 4;
  int cout = 4, group = 1, kh = 4, kw = 4, sh = 2, sw = 2, ph = 1, pw = 1, oph = 0, opw = 0;
  int bias = 1, relu = 0;
  int OutH() const { return (h - 1) * sh - 2 * ph + kh + oph; }
  int OutW() const { return (w - 1) * sw - 2 * pw + kw + opw; }
  // `types` is pasted in as the last six numbers before the blob names, which lets the refusal
  // test ask for other weight and bias types without a field for each.
  std::string Line(const char* types = "4 0 4 0 4 0") const {
    char buf[256];
    std::snprintf(buf, sizeof(buf), "ConvTranspose2d up %d %d %d %d %d %d %d %d %d %d %d %d %s x up",
                  cout, group, kh, kw, sh, sw, ph, pw, oph, opw, bias, relu, types);
    return buf;
  }
  // Grouping divides the outputs and not the inputs: 6 outputs in 2 groups over 4 inputs with a
  // 4x4 kernel take 4 * 4 * 4 * 6 / 2 = 192 weights.
  size_t WeightCount() const {
    return static_cast<size_t>(kh) * kw * cin * cout / group;
  }
};

// Every input pixel's contribution scattered into the output.
std::vector<double> Scatter(const Deconv& p, const std::vector<float>& in,
                            const std::vector<float>& w, const std::vector<float>& b) {
  const int oh = p.OutH(), ow = p.OutW();
  const int per_out = p.cout / p.group, per_in = p.cin / p.group;
  std::vector<double> out(static_cast<size_t>(p.n) * oh * ow * p.cout, 0.0);
  for (int n = 0; n < p.n; ++n)
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x)
        for (int o = 0; o < p.cout; ++o) {
          // With 6 outputs in 2 groups, output 4 is number 1 of group 1. It reads weight row 1,
          // which it shares with output 1, but only inputs 2 and 3 of it.
          const int g = o / per_out, oc = o % per_out;
          for (int r = 0; r < p.kh; ++r)
            for (int s = 0; s < p.kw; ++s) {
              // With stride 2 and pad 1, input row 0 starts at output row -1 and input row 3 ends
              // at row 8 of an 8-row output. Both fall outside and are skipped, which is how
              // padding crops the result.
              const int oy = y * p.sh - p.ph + r, ox = x * p.sw - p.pw + s;
              if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
              double acc = 0;
              for (int i = g * per_in; i < (g + 1) * per_in; ++i) {
                acc += static_cast<double>(in[((n * p.h + y) * p.w + x) * p.cin + i]) *
                       w[((static_cast<size_t>(oc) * p.kh + r) * p.kw + s) * p.cin + i];
              }
              out[((static_cast<size_t>(n) * oh + oy) * ow + ox) * p.cout + o] += acc;
            }
        }
  // Kernels of neighbouring pixels overlap, so bias and relu have to wait for the full sum. Inside
  // the loops the bias would be added once per overlap and relu would clip partial sums.
  for (size_t i = 0; i < out.size(); ++i) {
    if (p.bias) out[i] += b[i % p.cout];
    if (p.relu && out[i] < 0) out[i] = 0;
  }
  return out;
}

// Takes a layer from its line to the point where Forward can run, stopping at the first step that
// fails. Input values are written to `bottom` afterwards by the test that needs them.
struct Fixture {
  explicit Fixture(const Deconv& p, const std::vector<std::uint8_t>& record, int type = 4,
                   const char* types = "4 0 4 0 4 0") {
    bottom.AllocateZero(p.n, p.h, p.w, p.cin, type, 0, 4, 1);
    store->SetBlob("x_output", &bottom);
    layer.ParseParam(p.Line(types));
    load = layer.LoadWeights(WeightView(record.data(), record.size()), &consumed, store);
    // A failed load leaves `setup` at its initial kOk, so a test has to look at `load` first.
    if (load != kOk) return;
    setup = layer.Setup(store);
    if (setup != kOk) return;
    // Output and scratch start with nonzero filler, so a Forward that counted on zeroed memory, or
    // left an element unwritten, would show up in the comparison.
    out.assign(static_cast<size_t>(layer.OutputBytes()) / 4, -5.0f);
    layer.SetOutputData(out.data());
    scratch.assign(static_cast<size_t>(store->RequestedScratch()) / 4 + 1, -7.0f);
    layer.SetScratchData(scratch.data());
  }
  StoreHolder store = std::make_shared<MemStore>();
  Blob bottom;
  ConvTranspose2dLayer layer;
  std::int64_t consumed = 0;
  Status load = kOk, setup = kOk;
  std::vector<float> out, scratch;
};

TEST(ConvTranspose2d, EveryPathMatchesTheScatterLoop) {
  using Path = ConvTranspose2dLayer::Path;
  // `avx` is the path expected when AVX and FMA are usable and `plain` the one expected otherwise;
  // the latter may still be kSse.
  struct Case {
    const char* what;
    Deconv p;
    Path avx, plain;
  };
  Deconv k4;  // 4x4, stride 2, pad 1
  Deconv k3 = k4;
  k3.kh = k3.kw = 3, k3.oph = k3.opw = 1, k3.h = k3.w = 5, k3.relu = 1;
  Deconv k3c3 = k3;  // 27 columns per pixel: not a multiple of 4
  k3c3.cout = 3;
  Deconv g2 = k4;
  g2.group = 2, g2.cout = 6;
  Deconv odd = k4;
  odd.cin = 3;
  Deconv batch = k4;
  batch.n = 2, batch.bias = 0;
  // A multiple of 4 columns is not enough for the vector paths: "group 2" has 6 * 16 = 96 and
  // still goes plain. Three input channels rule out SSE but not AVX.
  const Case cases[] = {
      {"k4 s2 p1", k4, Path::kAvx, Path::kSse},
      {"k3 s2 p1 out_pad 1 relu", k3, Path::kAvx, Path::kSse},
      {"3 outputs", k3c3, Path::kPlain, Path::kPlain},
      {"group 2", g2, Path::kPlain, Path::kPlain},
      {"3 input channels", odd, Path::kAvx, Path::kPlain},
      {"batch 2", batch, Path::kAvx, Path::kSse},
  };
  for (bool off : {false, true}) {
    SetAvxFmaDisabledForTesting(off);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (off ? " without AVX" : ""));
      const auto w = RandomFloats(c.p.WeightCount(), 1), b = RandomFloats(c.p.cout, 2);
      std::vector<std::uint8_t> record;
      PutFloats(&record, w);
      // Without bias the record ends after the weights, and the `consumed` check below then
      // expects exactly those bytes.
      if (c.p.bias) PutFloats(&record, b);
      Fixture f(c.p, record);
      ASSERT_EQ(f.load, kOk);
      ASSERT_EQ(f.setup, kOk);
      // Asking the CPU check instead of `off` lets a machine without AVX expect the `plain` column
      // in both passes.
      EXPECT_EQ(f.layer.ColumnPath(), CpuHasAvxFma() ? c.avx : c.plain);
      EXPECT_EQ(f.consumed, static_cast<std::int64_t>(record.size()));
      const auto in = RandomFloats(static_cast<size_t>(c.p.n) * c.p.h * c.p.w * c.p.cin, 3);
      std::memcpy(f.bottom.Data(), in.data(), in.size() * 4);
      ASSERT_EQ(f.layer.Forward(), kOk);
      const auto want = Scatter(c.p, in, w, b);
      ASSERT_EQ(f.out.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(f.out[i], want[i], 1e-5) << i;
    }
  }
  SetAvxFmaDisabledForTesting(false);
}

// Both common upsampling setups must double the size exactly: 15 * 2 - 2 + 4 = 32 from 16, and 7 *
// 2 - 2 + 3 + 1 = 16 from 8. Zero weights will do, since Forward is not run.
TEST(ConvTranspose2d, OutputShapes) {
  Deconv a;
  a.h = a.w = 16;
  Deconv b = a;
  b.h = b.w = 8, b.kh = b.kw = 3, b.oph = b.opw = 1;
  for (const Deconv& p : {a, b}) {
    std::vector<std::uint8_t> record((p.WeightCount() + p.cout) * 4);
    Fixture f(p, record);
    ASSERT_EQ(f.setup, kOk);
    EXPECT_EQ(f.layer.Top()->Height(), p.h * 2);
    EXPECT_EQ(f.layer.Top()->Width(), p.w * 2);
  }
}

TEST(ConvTranspose2d, RefusalsAndParameterCheck) {
  ferrolin_test::DiagCapture diag;
  Deconv ok;
  std::vector<std::uint8_t> record((ok.WeightCount() + ok.cout) * 4);
  struct Case {
    const char* what;
    Deconv p;
    int type;
    const char* types;
    Status load;
  };
  Deconv s0 = ok;
  s0.sh = 0;
  Deconv g3 = ok;
  g3.group = 3;
  Deconv tiny = ok;
  // The output height becomes 0 * 2 - 4 + 1 = -3, so there is nothing to allocate.
  tiny.h = 1, tiny.kh = 1, tiny.ph = 2;
  const Case cases[] = {
      {"16-bit bottom", ok, 2, "4 0 4 0 4 0", kTypeMismatch},
      {"8-bit weights", ok, 4, "1 0 4 0 4 0", kTypeMismatch},
      {"16-bit bias", ok, 4, "4 0 2 0 4 0", kTypeMismatch},
      {"stride 0", s0, 4, "4 0 4 0 4 0", kSizeMismatch},
      {"group 3", g3, 4, "4 0 4 0 4 0", kSizeMismatch},
      {"no output", tiny, 4, "4 0 4 0 4 0", kSizeMismatch},
  };
  for (const Case& c : cases) {
    Fixture f(c.p, record, c.type, c.types);
    // Each refusal has to come from LoadWeights already, before Setup gets a chance to size
    // anything.
    EXPECT_EQ(f.load, c.load) << c.what;
  }
  Deconv nb = ok;
  nb.bias = 0;
  // The record still ends with 4 biases, but a layer without bias must stop after its 256 weights,
  // at byte 1024 of 1040.
  Fixture f(nb, record);
  EXPECT_EQ(f.consumed, static_cast<std::int64_t>(nb.WeightCount() * 4));

  Deconv s1 = ok;
  s1.sh = s1.sw = 1;
  Deconv k35 = ok;
  k35.kh = 3, k35.kw = 5;
  struct Check {
    Deconv p;
    const char* text;
  };
  // The whole text is compared, so exactly one message may appear, even though s1 changes both
  // strides.
  for (const Check& c : {Check{s1, "up parameters error in stride_h_ == 2\n"},
                         Check{k35, "up parameters error in kernel_w_ == kernel_h_\n"}}) {
    ConvTranspose2dLayer layer;
    layer.ParseParam(c.p.Line());
    // Cleared after parsing so that the text holds only what CheckParam prints.
    diag.Clear();
    layer.CheckParam();
    EXPECT_EQ(diag.text(), c.text);
  }
}

}  // namespace
}  // namespace ferrolin
