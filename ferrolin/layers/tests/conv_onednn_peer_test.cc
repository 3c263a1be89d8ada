// The convolution layers against oneDNN's convolution and deconvolution on
// the same NHWC tensors and weights, on the AVX path and with it switched
// off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <dnnl.hpp>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/conv2d_layer.h"
#include "ferrolin/layers/conv_transpose2d_layer.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/tests/float_test_values.h"

namespace ferrolin {
namespace {

using ferrolin_test::PutFloats;
using ferrolin_test::RandomFloats;

// The case table fills this struct by position, so a field inserted or moved here shifts every
// value after it. Transposed rows also carry dh, dw, pb and pr, but the transposed route reads
// none of them.
struct PeerCase {
  const char* what;
  int n, h, w, cin, cout, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr, group, relu;
  bool transposed;
  int out_pad;  // transposed only; pads are pt (rows) and pl (columns)
};

// Computes the spatial size for rows or columns from the case alone, without asking either
// library. For "stride 2" the 9 rows give (9 + 2 - 2 - 1) / 2 + 1 = 5, where the integer division
// drops a last step that does not fit. For "transposed k3 out_pad" the 5 rows give 4 * 2 - 2 + 3 +
// 1 = 10.
int OutSize(const PeerCase& c, bool rows) {
  const int in = rows ? c.h : c.w, k = rows ? c.kh : c.kw, s = rows ? c.sh : c.sw;
  if (c.transposed) return (in - 1) * s - 2 * (rows ? c.pt : c.pl) + k + c.out_pad;
  const int d = rows ? c.dh : c.dw;
  return (in + (rows ? c.pt + c.pb : c.pl + c.pr) - (k - 1) * d - 1) / s + 1;
}

// Weights in our record order, reordered for oneDNN's plain layouts.
std::vector<float> PeerRun(const PeerCase& c, const std::vector<float>& in,
                           const std::vector<float>& w, const std::vector<float>& b) {
  using dt = dnnl::memory::data_type;
  using tag = dnnl::memory::format_tag;
  dnnl::engine eng(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(eng);
  const int oh = OutSize(c, true), ow = OutSize(c, false);
  // The dims are listed as n, c, h, w whatever the memory order is; the nhwc tag is what says that
  // the floats lie channel last, as in our blobs.
  const dnnl::memory::desc src({c.n, c.cin, c.h, c.w}, dt::f32, tag::nhwc);
  const dnnl::memory::desc dst({c.n, c.cout, oh, ow}, dt::f32, tag::nhwc);
  const dnnl::memory::desc bias({c.cout}, dt::f32, tag::x);
  // Outputs and inputs per group. Both divisions must be exact, or the loops below would leave
  // channels out.
  const int g = c.group, og = c.cout / g, ig = c.cin / g;
  // oneDNN's goihw (plain oihw for one group) filled from our layout.
  std::vector<float> peer_w(static_cast<size_t>(g) * og * ig * c.kh * c.kw);
  for (int gi = 0; gi < g; ++gi)
    for (int o = 0; o < og; ++o)
      for (int i = 0; i < ig; ++i)
        for (int ky = 0; ky < c.kh; ++ky)
          for (int kx = 0; kx < c.kw; ++kx) {
            // With one input and one output per group, o and i stay 0 and gi alone names the
            // channel. A transposed case is kept out because its record order does not change with
            // the grouping.
            const bool depthwise = !c.transposed && g > 1 && g == c.cin && c.cin == c.cout;
            size_t ours;
            if (c.transposed) {  // [o within group][ky][kx][all inputs]
              // All groups share the o index, and the group shows only in the input position. In
              // "transposed group 2", with ig 2, group 1 reads inputs 2 and 3 of the same record
              // row whose inputs 0 and 1 belong to group 0.
              ours = ((static_cast<size_t>(o) * c.kh + ky) * c.kw + kx) * c.cin + gi * ig + i;
            } else if (depthwise) {  // [ky][kx][channel]
              ours = (static_cast<size_t>(ky) * c.kw + kx) * c.cout + gi;
            } else {  // [out][ky][kx][group's inputs]
              // Here the output index runs over all groups, while the innermost run holds just the
              // ig inputs of that output's group. In "groups 2", o 1 of group 1 is output 7, with
              // 4 weights per kernel position.
              ours = ((static_cast<size_t>(gi * og + o) * c.kh + ky) * c.kw + kx) * ig + i;
            }
            peer_w[(((static_cast<size_t>(gi) * og + o) * ig + i) * c.kh + ky) * c.kw + kx] =
                w[ours];
          }
  // The group dimension may appear only when there is more than one group, and the tag below has
  // to be chosen by the same test, since the number of dims must match it.
  const dnnl::memory::dims wdims = g == 1 ? dnnl::memory::dims{c.cout, c.cin, c.kh, c.kw}
                                          : dnnl::memory::dims{g, og, ig, c.kh, c.kw};
  const dnnl::memory::desc wei(wdims, dt::f32, g == 1 ? tag::oihw : tag::goihw);
  const dnnl::memory::dims strides = {c.sh, c.sw};
  dnnl::primitive prim;
  if (c.transposed) {
    // oneDNN has no output padding argument. It is expressed by shrinking the right and bottom
    // pads, which lengthens the result: 5 rows with pad 1 and out_pad 1 give 4 * 2 - 1 - 0 + 3 =
    // 10, the size OutSize put into dst.
    const dnnl::memory::dims pl = {c.pt, c.pl}, pr = {c.pt - c.out_pad, c.pl - c.out_pad};
    prim = dnnl::deconvolution_forward(dnnl::deconvolution_forward::primitive_desc(
        dnnl::deconvolution_forward::desc(dnnl::prop_kind::forward_inference,
                                          dnnl::algorithm::deconvolution_direct, src, wei, bias,
                                          dst, strides, pl, pr),
        eng));
  } else {
    // oneDNN counts dilation as the gap between taps, so our 1 (dense) becomes 0 and our 2 becomes
    // 1.
    const dnnl::memory::dims dil = {c.dh - 1, c.dw - 1}, pl = {c.pt, c.pl}, pr = {c.pb, c.pr};
    prim = dnnl::convolution_forward(dnnl::convolution_forward::primitive_desc(
        dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                                        dnnl::algorithm::convolution_direct, src, wei, bias, dst,
                                        strides, dil, pl, pr),
        eng));
  }
  // The memory objects wrap these buffers without copying and take non-const pointers, hence the
  // copies of the const inputs. The vectors must stay alive and must not be resized until the
  // stream has finished.
  std::vector<float> src_v = in, bias_v = b, out(static_cast<size_t>(c.n) * oh * ow * c.cout);
  dnnl::memory src_m(src, eng, src_v.data()), wei_m(wei, eng, peer_w.data()),
      bias_m(bias, eng, bias_v.data()), dst_m(dst, eng, out.data());
  prim.execute(stream, {{DNNL_ARG_SRC, src_m},
                        {DNNL_ARG_WEIGHTS, wei_m},
                        {DNNL_ARG_BIAS, bias_m},
                        {DNNL_ARG_DST, dst_m}});
  // Execution may be asynchronous, so `out` must not be read before this returns.
  stream.wait();
  // The primitive is built without a post-op, so the activation is applied here to match a layer
  // that has it fused.
  if (c.relu) {
    for (float& v : out) v = v > 0.0f ? v : 0.0f;
  }
  return out;
}

// Runs one layer the way a network would. The input blob must be in the store before the weights
// are loaded, and Setup must come before the sizes are asked for, because the output and scratch
// buffers are allocated from them.
template <class L>
std::vector<float> OurRun(const PeerCase& c, const std::string& line,
                          const std::vector<float>& in, const std::vector<float>& w,
                          const std::vector<float>& b) {
  auto store = std::make_shared<MemStore>();
  Blob bottom;
  bottom.AllocateZero(c.n, c.h, c.w, c.cin, 4, 0, 4, 1);
  std::memcpy(bottom.Data(), in.data(), in.size() * 4);
  // The key is the bottom name in the layer line, "x", with "_output" appended.
  store->SetBlob("x_output", &bottom);
  L layer;
  layer.ParseParam(line);
  std::vector<std::uint8_t> record;
  // The record holds all weights first and the biases straight after them.
  PutFloats(&record, w);
  PutFloats(&record, b);
  std::int64_t consumed = 0;
  EXPECT_EQ(layer.LoadWeights(WeightView(record.data(), record.size()), &consumed, store), kOk);
  EXPECT_EQ(layer.Setup(store), kOk);
  std::vector<float> out(static_cast<size_t>(layer.OutputBytes()) / 4);
  // The extra element keeps the vector non-empty when no scratch is requested and covers a byte
  // count that is not a multiple of 4.
  std::vector<float> scratch(static_cast<size_t>(store->RequestedScratch()) / 4 + 1);
  layer.SetOutputData(out.data());
  layer.SetScratchData(scratch.data());
  EXPECT_EQ(layer.Forward(), kOk);
  return out;
}

TEST(ConvolutionPeer, AgreesWithOneDnn) {
  const PeerCase cases[] = {
      {"pointwise 6->8", 1, 5, 7, 6, 8, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, false, 0},
      {"pointwise 6->5", 1, 5, 7, 6, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, false, 0},
      {"3x3 pad 1", 1, 9, 8, 3, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, false, 0},
      {"stride 2", 1, 9, 10, 4, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, false, 0},
      {"dilation 2", 1, 8, 9, 4, 12, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 1, 0, false, 0},
      {"pads 1,0,1,0", 1, 6, 6, 5, 4, 3, 3, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, false, 0},
      {"groups 2", 1, 6, 7, 8, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, false, 0},
      {"groups 4", 1, 7, 7, 8, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 4, 1, false, 0},
      {"batch 2 relu", 2, 6, 5, 3, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, false, 0},
      {"depthwise 3x3", 1, 6, 8, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 16, 0, false, 0},
      {"depthwise stride 2", 2, 7, 8, 8, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 8, 1, false, 0},
      {"transposed k4 s2", 1, 6, 6, 4, 8, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, true, 0},
      {"transposed k3 out_pad", 2, 5, 5, 3, 3, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, true, 1},
      {"transposed group 2", 1, 4, 4, 4, 6, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 2, 0, true, 0},
  };
  for (bool off : {false, true}) {
    SetAvxFmaDisabledForTesting(off);
    for (const PeerCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (off ? " without AVX" : ""));
      // Multiplying before dividing keeps the count exact. "depthwise 3x3" gives 3 * 3 * 16 * 16 /
      // 16 = 144, one 3x3 kernel for each of 16 channels.
      const size_t wn = static_cast<size_t>(c.kh) * c.kw * c.cin * c.cout / c.group;
      const auto w = RandomFloats(wn, 1), b = RandomFloats(c.cout, 2);
      const auto in = RandomFloats(static_cast<size_t>(c.n) * c.h * c.w * c.cin, 3);
      char line[256];
      std::vector<float> ours;
      if (c.transposed) {
        // This line gives outputs before groups, has no input channel count and takes one pad per
        // axis. The Conv2D line below starts with groups, inputs, outputs and takes four pads, so
        // the two formats cannot be swapped.
        std::snprintf(line, sizeof(line),
                      "ConvTranspose2d y %d %d %d %d %d %d %d %d %d %d 1 %d 4 0 4 0 4 0 x y",
                      c.cout, c.group, c.kh, c.kw, c.sh, c.sw, c.pt, c.pl, c.out_pad, c.out_pad,
                      c.relu);
        ours = OurRun<ConvTranspose2dLayer>(c, line, in, w, b);
      } else {
        std::snprintf(line, sizeof(line),
                      "Conv2D y %d %d %d %d %d %d %d %d %d %d %d %d %d 1 %d 4 0 4 0 4 0 x y",
                      c.group, c.cin, c.cout, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw, c.pt, c.pb,
                      c.pl, c.pr, c.relu);
        ours = OurRun<Conv2DLayer>(c, line, in, w, b);
      }
      const auto peer = PeerRun(c, in, w, b);
      // One size comes from the layer and the other from OutSize, so this checks the output shape
      // too, and it must hold before the loop indexes both vectors.
      ASSERT_EQ(ours.size(), peer.size());
      // Our x86 modes cut weights and biases to 7 decimals at load.
      for (size_t i = 0; i < peer.size(); ++i) ASSERT_NEAR(ours[i], peer[i], 2e-5) << i;
    }
  }
  // The switch outlives the test, so the AVX path is turned back on for whatever runs next.
  SetAvxFmaDisabledForTesting(false);
}

}  // namespace
}  // namespace ferrolin
