// The streaming convolution and pooling layers: rows fed a few at a time
// give the rows of one offline pass over the whole stream (the convolution
// layer's, "PoolingV2"'s), the need-more-input flag rises exactly when a
// call completes no window, the history follows width and height changes,
// and a state reset starts a stream afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "ferrolin/core/blob.h"
#include "ferrolin/core/memory_budget.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/core/thrustor.h"
#include "ferrolin/layers/conv2d_layer.h"
#include "ferrolin/layers/conv2d_streaming_layer.h"
#include "ferrolin/layers/pooling_streaming_layer.h"
#include "ferrolin/layers/tests/layer_fixture.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/tests/float_test_values.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::PutFloats;
using ferrolin_test::RandomFloats;

// One convolution shape, filled by position in the tables below, so a field added or moved shifts
// the meaning of those rows. `ph` is the padding above the stream alone; the bottom padding is not
// held here but passed to ConvLine, where the callers give 0.
struct ConvCase {
  const char* what;
  int n, w, cin, cout, kh, kw, sh, sw, dh, dw, ph, pwb, pwe, group, bias, relu;
};

// Builds the parameter line for the offline and the streaming layer alike: only `word` differs, so
// both are sure to read the same shape. The numbers go in the order group, channels in and out,
// kernel, stride, dilation, top and bottom padding, width padding, bias, relu, which is not the
// field order of ConvCase: `group` moves to the front.
std::string ConvLine(const char* word, const ConvCase& c, int pt, int pb) {
  char line[256];
  std::snprintf(line, sizeof(line),
                "%s y %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d 4 0 4 0 4 0 x y", word, c.group,
                c.cin, c.cout, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw, pt, pb, c.pwb, c.pwe, c.bias,
                c.relu);
  return line;
}

// Weights and bias of multiples of 1/64, which the offline layer keeps
// exactly when it cuts them to 7 decimals.
std::vector<std::uint8_t> ConvRecord(const ConvCase& c) {
  // An output channel reads only cin / group input channels. For 3 x 2 kernels, 4 channels in, 6
  // out and 2 groups that is 3 * 2 * 4 * 6 / 2 = 72 weights. The division comes last, after the
  // whole product.
  const size_t wn = static_cast<size_t>(c.kh) * c.kw * c.cin * c.cout / c.group;
  std::vector<float> values = RandomFloats(wn + static_cast<size_t>(c.cout), 5);
  // The cast to int cuts toward zero: 0.7 gives 22.4, then 22, then 22 / 64 = 0.34375. One 64th is
  // 0.015625, six decimals, so a multiple of it survives a cut at the seventh.
  for (float& v : values) v = static_cast<float>(static_cast<int>(v * 32)) / 64.0f;
  // Without a bias the record must end at the last weight, since the tests compare the bytes a
  // layer consumed with the record's whole size.
  if (c.bias == 0) values.resize(wn);
  std::vector<std::uint8_t> bytes;
  PutFloats(&bytes, values);
  return bytes;
}

// Rows of item n of a stream (n x rows x w x c) from row `from`, `count` rows.
std::vector<float> StreamRows(const std::vector<float>& all, int items, int rows, int row_size,
                              int from, int count) {
  std::vector<float> out;
  for (int n = 0; n < items; ++n) {
    // Items lie one after another, so the start skips n whole items and then `from` rows: with 12
    // rows per item, item 1 from row 3 starts at row 15. A `count` of 0 appends nothing.
    const auto* p = all.data() + (static_cast<size_t>(n) * rows + from) * row_size;
    out.insert(out.end(), p, p + static_cast<size_t>(count) * row_size);
  }
  return out;
}

// Appends each item's top rows to that item's emitted rows.
void Collect(const Blob& top, std::vector<std::vector<float>>* items) {
  // A call that completes no window leaves an empty top. Returning here adds no rows and keeps the
  // division by Num() below away from an empty blob.
  if (top.Count() == 0) return;
  const size_t per = static_cast<size_t>(top.Count() / top.Num());
  for (int n = 0; n < top.Num(); ++n) {
    const float* p = top.DataAs<float>() + n * per;
    (*items)[static_cast<size_t>(n)].insert((*items)[static_cast<size_t>(n)].end(), p, p + per);
  }
}

// Feeds the stream to a built streaming layer in calls of the given sizes;
// the emitted rows of all items, item after item.
std::vector<float> Feed(LayerFixture& f, const std::vector<float>& all, int items, int rows, int w,
                        int c, const std::vector<int>& calls) {
  // One list per item, because a top holds item 0's new rows, then item 1's. Appending whole tops
  // call by call would interleave the items, while the offline output has all rows of an item
  // together.
  std::vector<std::vector<float>> emitted(static_cast<size_t>(items));
  Blob* bottom = f.bottoms[0].get();
  int at = 0;
  for (int h : calls) {
    // The bottom is reshaped in place before the call, with h = 0 among the sizes used. The layer
    // is not set up again, so Forward itself has to cope with a height or width that differs from
    // the last call's.
    EXPECT_EQ(bottom->AllocateZero(items, h, w, c, 4, 0, 4, 0), kOk);
    const std::vector<float> part = StreamRows(all, items, rows, w * c, at, h);
    // With h = 0 there is nothing to copy, and memcpy must not be handed the null pointer an empty
    // vector may give.
    if (!part.empty()) std::memcpy(bottom->Data(), part.data(), part.size() * 4);
    at += h;
    // Waiting for rows is no failure at this level: Forward gives kOk also when no window was
    // completed, and the wait shows only in NeedsMoreInput and in the empty top.
    EXPECT_EQ(f.layer->Forward(), kOk);
    Collect(*f.Top(), &emitted);
  }
  std::vector<float> out;
  for (const auto& e : emitted) out.insert(out.end(), e.begin(), e.end());
  return out;
}

// The reference result: the plain Conv2D layer run by hand over the whole stream at once, with
// `ph` zero rows above and none below. It does the work of a net itself, that is, it provides the
// store, the weights, the output buffer and the scratch memory.
std::vector<float> OfflineConv(const ConvCase& c, int rows, const std::vector<float>& all) {
  auto store = std::make_shared<MemStore>();
  Blob bottom;
  bottom.AllocateZero(c.n, rows, c.w, c.cin, 4, 0, 4, 1);
  std::memcpy(bottom.Data(), all.data(), all.size() * 4);
  // The layer's bottom is named "x" in ConvLine, and the store keeps it under that name plus
  // "_output". It has to be there before the layer loads and sets up.
  store->SetBlob("x_output", &bottom);
  Conv2DLayer layer;
  layer.ParseParam(ConvLine("Conv2D", c, c.ph, 0));
  const std::vector<std::uint8_t> record = ConvRecord(c);
  std::int64_t consumed = 0;
  EXPECT_EQ(layer.LoadWeights(WeightView(record.data(), record.size()), &consumed, store), kOk);
  EXPECT_EQ(layer.Setup(store), kOk);
  // Output and scratch sizes are read after Setup, when the layer knows its shapes and has asked
  // for its scratch.
  std::vector<float> out(static_cast<size_t>(layer.OutputBytes()) / 4);
  // The extra float covers bytes lost by the division and keeps the vector from being empty: a
  // request of 10 bytes gives 2 + 1 floats, or 12 bytes.
  std::vector<float> scratch(static_cast<size_t>(store->RequestedScratch()) / 4 + 1);
  layer.SetOutputData(out.data());
  layer.SetScratchData(scratch.data());
  EXPECT_EQ(layer.Forward(), kOk);
  return out;
}

TEST(Conv2dStreaming, EveryCallPatternGivesTheOfflineConvolution) {
  // Rows of the result follow from (12 + ph - reach) / sh + 1, where reach is dh * (kh - 1) + 1.
  // The last case has reach 5 and stride 2, so (14 - 5) / 2 + 1 = 5 rows. In the "past the window"
  // case the padding is at least as wide as the kernel, so some windows hold no input column.
  const ConvCase cases[] = {
      {"k3", 1, 5, 3, 4, 3, 3, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0},
      {"k3 causal pad", 1, 5, 3, 5, 3, 3, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1},
      {"dilation 2", 2, 6, 2, 3, 3, 3, 1, 1, 2, 2, 1, 2, 2, 1, 1, 0},
      {"stride 2", 1, 7, 4, 2, 3, 3, 2, 2, 1, 1, 1, 1, 0, 1, 0, 0},
      {"width pad past the window", 1, 3, 2, 1, 2, 2, 1, 1, 1, 1, 0, 2, 3, 1, 1, 0},
      {"groups 2", 2, 5, 4, 6, 3, 2, 1, 1, 1, 1, 1, 1, 0, 2, 1, 1},
      {"groups 3 stride 2", 1, 6, 3, 6, 3, 3, 2, 1, 2, 1, 2, 1, 1, 3, 1, 0},
  };
  // The call sizes of a pattern must add up to `rows`, here 12, or the streamed and offline sizes
  // differ. The zero in the last pattern is a call that brings no rows in the middle of a stream.
  const std::vector<std::vector<int>> patterns = {
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 3, 1, 4, 2}, {12}, {5, 0, 7}};
  const int rows = 12;
  // Both kernel paths are run. The offline reference is computed inside this loop too, so a
  // streamed result is compared with one made under the same switch setting.
  for (bool plain : {false, true}) {
    SetAvxFmaDisabledForTesting(plain);
    for (const ConvCase& c : cases) {
      const std::vector<float> all = RandomFloats(static_cast<size_t>(c.n) * rows * c.w * c.cin, 7);
      const std::vector<float> offline = OfflineConv(c, rows, all);
      for (const auto& calls : patterns) {
        SCOPED_TRACE(std::string(c.what) + " calls " + std::to_string(calls.size()));
        LayerFixture f;
        // Built with the height of the first call only; Feed then reshapes this bottom for the
        // calls that follow.
        f.AddBottom("x", {c.n, calls[0], c.w, c.cin}, 4, 0, {});
        f.weights = ConvRecord(c);
        ASSERT_EQ(f.Build(ConvLine("Conv2DStreaming", c, c.ph, 0)), kOk);
        EXPECT_EQ(f.consumed, static_cast<std::int64_t>(f.weights.size()));
        const std::vector<float> streamed = Feed(f, all, c.n, rows, c.w, c.cin, calls);
        // Must hold before the loop below, which indexes both vectors by the streamed size.
        ASSERT_EQ(streamed.size(), offline.size());
        for (size_t i = 0; i < streamed.size(); ++i)
          ASSERT_NEAR(streamed[i], offline[i], 1e-6) << i;
      }
    }
  }
  // The switch outlives the test, so it is put back for those that run after it.
  SetAvxFmaDisabledForTesting(false);
}

// Checks how many rows a call emits and that the flag is up exactly when that number is 0. A row
// comes out once the last input row of its window has arrived. With kernel 3 and stride 2 the
// windows cover rows 0-2, 2-4 and 4-6, so one-row calls emit at the third, fifth and seventh call.
// With dilation 2 a window reaches over 2 * 2 + 1 = 5 rows.
TEST(Conv2dStreaming, RowsEmittedPerCall) {
  const struct {
    const char* what;
    ConvCase c;
    std::vector<int> calls;
    std::vector<int> out_rows;
  } cases[] = {
      {"ph 0 waits for the window",
       {"", 1, 4, 2, 2, 3, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0},
       {1, 1, 1, 1},
       {0, 0, 1, 1}},
      {"ph 2 emits from the first call",
       {"", 1, 4, 2, 2, 3, 1, 1, 1, 1, 1, 2, 0, 0, 1, 0, 0},
       {1, 1, 1},
       {1, 1, 1}},
      {"dilation 2 waits for five rows",
       {"", 1, 4, 2, 2, 3, 1, 1, 1, 2, 1, 0, 0, 0, 1, 0, 0},
       {1, 1, 1, 1, 1, 1},
       {0, 0, 0, 0, 1, 1}},
      {"h rows give h rows",
       {"", 1, 4, 2, 2, 3, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0},
       {2, 3, 3},
       {0, 3, 3}},
      {"stride 2 every second call",
       {"", 1, 4, 2, 2, 3, 1, 2, 1, 1, 1, 0, 0, 0, 1, 0, 0},
       {1, 1, 1, 1, 1, 1, 1},
       {0, 0, 1, 0, 1, 0, 1}},
  };
  for (const auto& k : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, k.c.w, k.c.cin}, 4, 0, {});
    f.weights = ConvRecord(k.c);
    ASSERT_EQ(f.Build(ConvLine("Conv2DStreaming", k.c, k.c.ph, 0)), kOk) << k.what;
    for (size_t i = 0; i < k.calls.size(); ++i) {
      ASSERT_EQ(f.bottoms[0]->AllocateZero(1, k.calls[i], k.c.w, k.c.cin, 4, 0, 4, 0), kOk);
      ASSERT_EQ(f.layer->Forward(), kOk);
      // An empty result is reported as a top of height 0, not as the previous call's top left
      // standing.
      EXPECT_EQ(f.Top()->Height(), k.out_rows[i]) << k.what << " call " << i;
      EXPECT_EQ(f.layer->NeedsMoreInput(), k.out_rows[i] == 0) << k.what << " call " << i;
    }
  }
  // pw_begin 1 with a kernel width of 2 keeps the width.
  LayerFixture f;
  f.AddBottom("x", {1, 1, 5, 2}, 4, 0, {});
  const ConvCase c{"", 1, 5, 2, 2, 1, 2, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0};
  f.weights = ConvRecord(c);
  ASSERT_EQ(f.Build(ConvLine("Conv2DStreaming", c, 0, 0)), kOk);
  // The width is (5 + 1 + 0 - 2) / 1 + 1 = 5, from one padded column at the left and none at the
  // right.
  EXPECT_EQ(f.Top()->Width(), 5);
  EXPECT_EQ(f.As<Conv2dStreamingLayer>().RowLength(), 4);
}

TEST(Conv2dStreaming, WidthChangeRestartsAtTheNewWidth) {
  const ConvCase c{"", 1, 4, 2, 4, 3, 3, 1, 1, 1, 1, 2, 1, 1, 1, 1, 0};
  LayerFixture f;
  f.AddBottom("x", {1, 1, 4, 2}, 4, 0, {});
  f.weights = ConvRecord(c);
  ASSERT_EQ(f.Build(ConvLine("Conv2DStreaming", c, 2, 0)), kOk);
  // These two calls at four columns fill the history with rows of the old width, which must not
  // leak into the result after the change.
  ASSERT_EQ(f.layer->Forward(), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  // Nine columns now: the stream starts again from the causal zero rows and
  // equals a fresh layer's at that width.
  const std::vector<float> all = RandomFloats(3 * 9 * 2, 3);
  // The first call of this Feed is where the width jumps from 4 to 9. No Setup comes between, so
  // Forward has to notice the change and drop the old rows.
  const std::vector<float> after = Feed(f, all, 1, 3, 9, 2, {1, 2});
  LayerFixture fresh;
  fresh.AddBottom("x", {1, 1, 9, 2}, 4, 0, {});
  fresh.weights = ConvRecord(c);
  ASSERT_EQ(fresh.Build(ConvLine("Conv2DStreaming", c, 2, 0)), kOk);
  EXPECT_EQ(Feed(fresh, all, 1, 3, 9, 2, {1, 2}), after);
  EXPECT_EQ(f.Top()->Width(), 9);
}

TEST(Conv2dStreaming, RefusedLinesAndParameterReport) {
  // Each row departs from one accepted line in a single respect: the type of the bottom or of one
  // of the three type fields, a row stride above the kernel or of zero, a group count that does
  // not divide the channels, an absent bottom, or more outputs than there are weights for.
  const struct {
    const char* line;
    std::int32_t bottom_type;
    Status status;
  } cases[] = {
      {"Conv2DStreaming y 1 2 2 3 3 1 1 1 1 0 0 1 1 1 0 4 0 4 0 4 0 x y", 1, kTypeMismatch},
      {"Conv2DStreaming y 1 2 2 3 3 1 1 1 1 0 0 1 1 1 0 4 0 1 0 4 0 x y", 4, kTypeMismatch},
      {"Conv2DStreaming y 1 2 2 3 3 1 1 1 1 0 0 1 1 1 0 1 0 4 0 4 0 x y", 4, kTypeMismatch},
      {"Conv2DStreaming y 1 2 2 3 3 1 1 1 1 0 0 1 1 1 0 4 0 4 0 1 0 x y", 4, kTypeMismatch},
      {"Conv2DStreaming y 1 2 2 3 3 4 1 1 1 0 0 1 1 1 0 4 0 4 0 4 0 x y", 4, kSizeMismatch},
      {"Conv2DStreaming y 1 2 2 3 3 0 1 1 1 0 0 1 1 1 0 4 0 4 0 4 0 x y", 4, kSizeMismatch},
      {"Conv2DStreaming y 3 2 2 3 3 1 1 1 1 0 0 1 1 1 0 4 0 4 0 4 0 x y", 4, kSizeMismatch},
      {"Conv2DStreaming y 1 2 2 3 3 1 1 1 1 0 0 1 1 1 0 4 0 4 0 4 0 z y", 4, kNotFound},
      // The weights end before the bias.
      {"Conv2DStreaming y 1 2 9 3 3 1 1 1 1 0 0 1 1 1 0 4 0 4 0 4 0 x y", 4, kSizeMismatch},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 2, 4, 2}, c.bottom_type, 0, {});
    // Exactly enough for two outputs: 3 * 3 * 2 = 18 weights for each, plus two bias values, 38
    // floats in all. The line with nine outputs would take 18 * 9 + 9 = 171.
    f.weights.assign((18 * 2 + 2) * 4, 0);
    ferrolin_test::DiagCapture diag;
    EXPECT_EQ(f.Build(c.line), c.status) << c.line;
  }
  ferrolin_test::DiagCapture diag;
  Conv2dStreamingLayer a, b;
  // This line breaks two rules, a top type of 1 and a bottom padding of 1, yet the expected text
  // holds one message for it: CheckParam reports the type and goes no further. The second layer
  // has only the padding wrong and so brings out the other message.
  a.ParseParam("Conv2DStreaming y 1 2 2 3 3 1 1 1 1 0 1 1 1 1 0 1 0 4 0 4 0 x y");
  a.CheckParam();
  b.ParseParam("Conv2DStreaming y 1 2 2 3 3 1 1 1 1 0 1 1 1 1 0 4 0 4 0 4 0 x y");
  b.CheckParam();
  EXPECT_EQ(diag.text(),
            "y parameters error in top_type_ == 4 && weight_type_ == 4\n"
            "y parameters error in ph_end_ == 0\n");
}

// A one-row-per-call net whose convolution has no top padding. Its shape must agree with the
// ConvCase of the test below, from which the weights are made.
std::string StreamNet(int w) {
  return "1 1 0\ndata 1 1 " + std::to_string(w) +
         " 2 4 0\nConv2DStreaming c 1 2 3 3 3 1 1 1 1 0 0 1 1 1 0 4 0 4 0 4 0 data c\n";
}

TEST(Conv2dStreaming, FacadeWaitsForTheWindowAndResetStartsAfresh) {
  const ConvCase c{"", 1, 4, 2, 3, 3, 3, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0};
  const std::vector<std::uint8_t> weights = ConvRecord(c);
  ferrolin_test::FacadeNet net(StreamNet(4), weights);
  ASSERT_EQ(net.init, 0);
  std::vector<std::vector<float>> first;
  for (int call = 0; call < 5; ++call) {
    net.Fill("data", 0.1f * static_cast<float>(call + 1));
    // With a three-row kernel and no top padding, calls 0 and 1 complete no window and the facade
    // returns 1, which is neither success (0) nor an error. From call 2 on a row comes out.
    EXPECT_EQ(net.facade.Forward(), call < 2 ? 1 : 0) << call;
    if (call >= 2) first.push_back(net.Read("c"));
  }
  ASSERT_EQ(first[0].size(), 4u * 3u);
  // After the reset the net must wait two calls again. It is compared with a new net and with its
  // own first run, so history rows that survived would show as an early output or as different
  // values.
  Thrustor::ResetStates(&net.facade);
  ferrolin_test::FacadeNet fresh(StreamNet(4), weights);
  ASSERT_EQ(fresh.init, 0);
  for (int call = 0; call < 5; ++call) {
    net.Fill("data", 0.1f * static_cast<float>(call + 1));
    fresh.Fill("data", 0.1f * static_cast<float>(call + 1));
    const int a = net.facade.Forward();
    EXPECT_EQ(a, fresh.facade.Forward()) << call;
    if (a == 0) {
      EXPECT_EQ(net.Read("c"), fresh.Read("c")) << call;
      // The first two calls gave no output, so call 2 belongs to entry 0 of `first`.
      EXPECT_EQ(net.Read("c"), first[static_cast<size_t>(call - 2)]) << call;
    }
  }
}

TEST(Conv2dStreaming, SteadyStreamAllocatesNothing) {
  // After the history has filled, a call of the same shape allocates nothing.
  const auto steady = [](LayerFixture& f, const std::string& line) {
    ASSERT_EQ(f.Build(line), kOk) << line;
    // Two calls are run before counting starts, so that the buffers made by the build and by the
    // filling of the history are not counted. The four counted calls keep the same shape; a new
    // height or width would be a different matter.
    ASSERT_EQ(f.layer->Forward(), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    kivo_test::AllocationCounter counter;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(counter.stop(), 0u) << line;
  };
  for (int group : {1, 2}) {
    const ConvCase c{"", 1, 6, 4, 4, 3, 3, 1, 1, 1, 1, 2, 1, 1, group, 1, 1};
    LayerFixture f;
    f.AddBottom("x", {1, 1, 6, 4}, 4, 0, RandomFloats(24, 1));
    f.weights = ConvRecord(c);
    steady(f, ConvLine("Conv2DStreaming", c, 2, 0));
  }
  LayerFixture f;
  f.AddBottom("x", {2, 2, 6, 3}, 4, 0, RandomFloats(72, 1));
  steady(f, "PoolingStreaming p 3 3 1 1 2 0 1 1 4 0 AVE x p");
}

TEST(StreamingLayers, AllocationThatFailedIsNotReadByTheNextCall) {
  // A buffer that could not be had keeps its shape without data. Every
  // allocation of a width change is made to fail in turn (a growing budget):
  // the calls after it fail or allocate again, never read the empty buffer,
  // and the layer runs once memory is there.
  const ConvCase c{"", 1, 6, 4, 4, 3, 3, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1};
  const std::string lines[] = {ConvLine("Conv2DStreaming", c, 2, 0),
                               "PoolingStreaming p 3 3 1 1 2 0 1 1 4 0 AVE x p"};
  for (const std::string& line : lines) {
    // Budgets from 0 to 8192 bytes in steps of 32 move the point of failure through the
    // allocations one by one. The layer is built anew for each limit, so no state of an earlier
    // failure carries over.
    for (std::int64_t limit = 0; limit <= 8192; limit += 32) {
      LayerFixture f;
      Blob* x = f.AddBottom("x", {1, 1, 6, 4}, 4, 0, RandomFloats(24, 1));
      f.weights = ConvRecord(c);
      ASSERT_EQ(f.Build(line), kOk) << line;
      ASSERT_EQ(f.layer->Forward(), kOk) << line;
      // The wider bottom is allocated before the budget applies, so that only the layer's own
      // allocations can fail.
      ASSERT_EQ(x->AllocateZero(1, 1, 12, 4, 4, 0, 4, 0), kOk);
      {
        // The budget lives only in this block; the calls after it run with memory available again.
        MemoryBudget budget;
        budget.limit = limit;
        ScopedMemoryBudget scope(&budget);
        if (f.layer->Setup(f.store) == kOk) {
          // The results are ignored on purpose, since a call may fail or succeed depending on the
          // limit. The second call is the one that meets whatever buffers the first left behind.
          for (int call = 0; call < 2; ++call) f.layer->Forward();
        }
      }
      ASSERT_EQ(f.layer->Setup(f.store), kOk) << line;
      const Status after = f.layer->Forward();
      // Either status is fine here, because how much history the layer kept depends on where the
      // allocation failed. Any other status means it did not recover.
      ASSERT_TRUE(after == kOk || after == kNeedMoreInput) << line << " limit " << limit;
    }
  }
}

// --- Streaming pooling ---

std::string PoolLine(int kh, int kw, int sh, int sw, int pt, int pl, int pr, const char* kind,
                     int top_type = 4) {
  char line[160];
  std::snprintf(line, sizeof(line), "PoolingStreaming p %d %d %d %d %d 0 %d %d %d 0 %s x p", kh, kw,
                sh, sw, pt, pl, pr, top_type, kind);
  return line;
}

// Kernel 3 with stride 2, fed two rows per call. Rows 0 and 1 wait; rows 2 and 3 complete window
// 0-2, and as the next window starts at row 2, rows 0 and 1 are dropped and 2 and 3 kept. The
// values equal their row numbers, so the held list reads as row indices.
TEST(PoolingStreaming, HistoryKeepsTheRowsOfTheNextWindow) {
  LayerFixture f;
  f.AddBottom("x", {1, 2, 1, 1}, 4, 0, {0, 1});
  ASSERT_EQ(f.Build(PoolLine(3, 1, 2, 1, 0, 0, 0, "MAX")), kOk);
  auto& layer = f.As<PoolingStreamingLayer>();
  const auto held = [&]() {
    const Blob& h = layer.History();
    // One float per row, which is right only because this stream has one column and one channel.
    return std::vector<float>(h.DataAs<float>(), h.DataAs<float>() + layer.HistoryRows());
  };
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_TRUE(f.layer->NeedsMoreInput());
  EXPECT_EQ(held(), std::vector<float>({0, 1}));
  f.bottoms[0]->DataAs<float>()[0] = 2;
  f.bottoms[0]->DataAs<float>()[1] = 3;
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_FALSE(f.layer->NeedsMoreInput());
  EXPECT_EQ(f.TopValues(), std::vector<float>({2}));  // rows 0-2
  EXPECT_EQ(held(), std::vector<float>({2, 3}));
  f.bottoms[0]->DataAs<float>()[0] = 4;
  f.bottoms[0]->DataAs<float>()[1] = 5;
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.TopValues(), std::vector<float>({4}));  // rows 2-4
  EXPECT_EQ(held(), std::vector<float>({4, 5}));
  // The reset goes back to the top pad's rows (none here) and clears the flag.
  f.layer->SetNeedMoreInput(true);
  f.layer->ResetState();
  EXPECT_EQ(layer.HistoryRows(), 0);
  EXPECT_FALSE(f.layer->NeedsMoreInput());
}

TEST(PoolingStreaming, PaddedColumnsAverageInputCellsOnly) {
  LayerFixture f;
  f.AddBottom("x", {1, 2, 4, 1}, 4, 0, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(f.Build(PoolLine(2, 2, 1, 2, 0, 1, 1, "AVE")), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.Top()->Width(), 3);
  // The three windows see columns {pad, 0}, {1, 2} and {3, pad}. Padded columns do not count in
  // the divisor: (1 + 5) / 2 = 3, (2 + 3 + 6 + 7) / 4 = 4.5 and (4 + 8) / 2 = 6.
  EXPECT_EQ(f.TopValues(), std::vector<float>({3, 4.5f, 6}));
}

TEST(PoolingStreaming, EveryCallPatternGivesPoolingV2OverTheStream) {
  const struct {
    int kh, kw, sh, sw, pt, pl, pr;
    const char* kind;
  } cases[] = {
      {3, 3, 1, 1, 2, 1, 1, "MAX"},
      {3, 2, 2, 2, 0, 1, 0, "AVE"},
      {2, 2, 2, 1, 1, 0, 1, "AVE"},
      {4, 1, 3, 1, 3, 0, 0, "MAX"},
  };
  const int items = 2, rows = 11, w = 5, ch = 3;
  const std::vector<std::vector<int>> patterns = {
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 1, 4, 0, 3}, {11}};
  for (const auto& c : cases) {
    const std::vector<float> all = RandomFloats(static_cast<size_t>(items) * rows * w * ch, 4);
    // The offline pass sees the top pad's zero rows as rows of the stream.
    std::vector<float> padded;
    for (int n = 0; n < items; ++n) {
      // The zero rows go in front of each item as real input, and the offline line has no top
      // padding of its own. An average thus counts them in its divisor, unlike the padded columns,
      // which stay padding in both layers.
      padded.insert(padded.end(), static_cast<size_t>(c.pt) * w * ch, 0.0f);
      // Taken from row 0 over all rows, this is the whole stream with all its items, not one item;
      // the offset in the next line picks item n.
      const std::vector<float> item = StreamRows(all, items, rows, w * ch, 0, rows);
      const auto* p = item.data() + static_cast<size_t>(n) * rows * w * ch;
      padded.insert(padded.end(), p, p + static_cast<size_t>(rows) * w * ch);
    }
    LayerFixture offline;
    offline.AddBottom("x", {items, rows + c.pt, w, ch}, 4, 0, padded);
    char line[160];
    std::snprintf(line, sizeof(line), "PoolingV2 p %d %d %d %d 0 0 %d %d 4 0 %s x p", c.kh, c.kw,
                  c.sh, c.sw, c.pl, c.pr, c.kind);
    ASSERT_EQ(offline.Build(line), kOk);
    ASSERT_EQ(offline.layer->Forward(), kOk);
    for (const auto& calls : patterns) {
      SCOPED_TRACE(std::string(line) + " calls " + std::to_string(calls.size()));
      LayerFixture f;
      f.AddBottom("x", {items, calls[0], w, ch}, 4, 0, {});
      ASSERT_EQ(f.Build(PoolLine(c.kh, c.kw, c.sh, c.sw, c.pt, c.pl, c.pr, c.kind)), kOk);
      EXPECT_EQ(Feed(f, all, items, rows, w, ch, calls), offline.TopValues());
    }
  }
}

TEST(PoolingStreaming, RefusedLines) {
  // A zero stride is refused as a type mismatch here, where the streaming convolution gives a size
  // mismatch. The line that stops after the layer name has no bottom to find, hence kNotFound.
  const struct {
    std::string line;
    std::int32_t bottom_type;
    Status status;
  } cases[] = {
      {PoolLine(2, 2, 3, 1, 0, 0, 0, "MAX"), 4, kSizeMismatch},  // stride above the kernel
      {PoolLine(2, 2, 0, 1, 0, 0, 0, "MAX"), 4, kTypeMismatch},
      {PoolLine(2, 2, 1, 1, 0, 0, 0, "MAX", 1), 1, kTypeMismatch},  // a float-writing kernel
      {PoolLine(2, 2, 1, 1, -1, 0, 0, "MAX"), 4, kSizeMismatch},
      {"PoolingStreaming p", 4, kNotFound},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 2, 4, 1}, c.bottom_type, 0, {});
    ferrolin_test::DiagCapture diag;
    EXPECT_EQ(f.Build(c.line), c.status) << c.line;
  }
}

}  // namespace
}  // namespace ferrolin
