// The model node over a scripted decoder (windows, states, the whole-input
// call, the overflow lines, refused set-ups) and over a test network run by
// the inference runtime inside a pipeline, against the naive loop.
#include "kivo_engine/src/pipeline/model_node.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/pipeline/pipeline.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

using kivo_test::LogCapture;
using kivo_test::ScriptedDecoder;

// Output name the node asks the decoder for when the parameters name none. The windows test passes
// empty parameters and checks that exactly this name was requested, so scripting the decoder under
// another name there would give the node no matching output.
constexpr char kDefaultOutput[] = "my_dense_2/activation_8/Sigmoid";

// A model initialised from a pack holding only its XML: the parameters are
// `params`, the decoder (when given) is put in afterwards.
std::shared_ptr<BasicModel> MakeModel(const std::string& params,
                                      std::shared_ptr<BasicDecoder> decoder,
                                      const std::string& decoder_type = "none",
                                      const std::vector<kivo_test::PackFile>& network = {}) {
  std::vector<kivo_test::PackFile> files = {
      {"xml", kivo_test::ModelXml("VadModel", decoder_type, "vad", params)}};
  // The network files join the XML in the same submodel before Init runs, because Init is what can
  // build a real decoder from them.
  files.insert(files.end(), network.begin(), network.end());
  const std::string text = kivo_test::BuildModelPack({{"model", files}});
  const ModelPack pack(text);
  auto model = std::make_shared<BasicModel>();
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so cannot be
  // used in a function that returns one.
  EXPECT_EQ(model->Init(*pack.FindSubmodel("model")), 0);
  // A null decoder leaves in place whatever Init set up. The pipeline test relies on this to keep
  // the runtime's own decoder, and the refusal test uses it to get a model with none.
  if (decoder != nullptr) model->SetDecoder(std::move(decoder));
  return model;
}

// Returns void because ASSERT_EQ needs it. A failure here leaves only this helper, and the calling
// test carries on.
void MakeRing(MatrixBuff* buff, int frame_length, uint64_t capacity) {
  ASSERT_EQ(buff->buffer.Grow(frame_length, capacity), 0);
}

// Frame v holds v + j / 1000 at position j.
std::vector<float> Frame(int v, int length) {
  std::vector<float> f(static_cast<size_t>(length));
  // With fewer than 1000 positions the fraction stays below 1, so a value tells both its frame and
  // its place: frame 2 holds 2.005 at position 5. A window that is shifted or transposed therefore
  // cannot compare equal.
  for (int j = 0; j < length; ++j) f[static_cast<size_t>(j)] = static_cast<float>(v) + j / 1000.0f;
  return f;
}

// Takes the frame length from the ring itself, so MakeRing must have run on the buffer first.
void PushFrames(MatrixBuff* buff, int first, int count) {
  const int length = static_cast<int>(buff->buffer.FrameLength());
  for (int v = first; v < first + count; ++v) {
    ASSERT_EQ(buff->buffer.PushFrame(Frame(v, length).data(), length), 0) << v;
  }
}

// The frames v = first .. first + count - 1, concatenated.
std::vector<float> Frames(int first, int count, int length) {
  // Built with the same Frame() calls that PushFrames uses, so the floats are bit for bit the same
  // and tests may compare them with exact equality.
  std::vector<float> out;
  for (int v = first; v < first + count; ++v) {
    const std::vector<float> f = Frame(v, length);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

std::vector<float> Iota(size_t n, float start) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i);
  return v;
}

TEST(ModelNodeTest, WindowsOfThirtyNineFramesEveryThirteen) {
  auto decoder = std::make_shared<ScriptedDecoder>();
  // One value more than four frames: the remainder is not written.
  decoder->SetOutput(kDefaultOutput, Iota(4 * 533 + 7, 0.0f));
  // Empty parameters leave the defaults in force: windows of 39 frames of 80 values, a step of 13,
  // and output frames of 533 values.
  ModelNode node("vad_ferrolin", MakeModel("", decoder));
  ASSERT_TRUE(node.usable());
  EXPECT_EQ(node.InputFrames(0), 39);
  EXPECT_EQ(node.FrameShift(0), 13);
  EXPECT_EQ(node.PadFrames(0), 0);
  EXPECT_EQ(node.PadType(0), 2);

  MatrixBuff in, out;
  MakeRing(&in, 80, 100);
  MakeRing(&out, 533, 64);
  // One frame short of a window, so the pass must return false without calling the decoder.
  PushFrames(&in, 0, 38);
  EXPECT_FALSE(node.Process({&in}, {&out}, false));
  EXPECT_TRUE(decoder->calls().empty());

  PushFrames(&in, 38, 1);
  EXPECT_TRUE(node.Process({&in}, {&out}, false));
  ASSERT_EQ(decoder->calls().size(), 1u);
  const ScriptedDecoder::FedInput& fed = decoder->calls()[0].at(0);
  EXPECT_EQ(fed.name, "pcm");
  EXPECT_EQ(fed.shape, (std::vector<int64_t>{1, 39, 80}));
  EXPECT_EQ(fed.data_type, 0);
  EXPECT_EQ(fed.values, Frames(0, 39, 80));
  EXPECT_EQ(decoder->asked()[0], std::vector<std::string>{kDefaultOutput});
  // A run consumes only the step, not the window: 39 - 13 = 26 frames stay for the overlap.
  EXPECT_EQ(in.buffer.Count(), 26u);
  ASSERT_EQ(out.buffer.Count(), 4u);
  // Position 532 of frame 3 is value 3 * 533 + 532 = 2131, the last one that fits whole frames.
  // The seven values after it make no frame and are dropped.
  EXPECT_EQ(out.buffer.FrameAt(3)[532], 4.0f * 533 - 1);

  // The next window needs 13 more frames and overlaps the last by 26.
  PushFrames(&in, 39, 12);
  EXPECT_FALSE(node.Process({&in}, {&out}, false));
  // 26 kept + 12 is still 38; this frame makes 39 and completes the window of frames 13 to 51.
  PushFrames(&in, 51, 1);
  EXPECT_TRUE(node.Process({&in}, {&out}, false));
  ASSERT_EQ(decoder->calls().size(), 2u);
  EXPECT_EQ(decoder->calls()[1].at(0).values, Frames(13, 39, 80));
  EXPECT_EQ(out.buffer.Count(), 8u);

  // Three full windows buffered (26 + 44 frames): a plain pass takes one, a
  // growing pass every one left, leaving fewer than a window.
  PushFrames(&in, 52, 44);
  EXPECT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(decoder->calls().size(), 3u);
  // 70 frames are buffered before these two passes. The plain one takes the window at frame 26 and
  // leaves 57; the growing one takes those at 39 and 52, leaving 44 and then 31, which is below
  // 39, so it stops. Five runs of four frames give the 20 output frames.
  EXPECT_TRUE(node.Process({&in}, {&out}, true));
  EXPECT_EQ(decoder->calls().size(), 5u);
  EXPECT_EQ(decoder->calls()[4].at(0).values, Frames(52, 39, 80));
  EXPECT_EQ(in.buffer.Count(), 31u);
  EXPECT_EQ(out.buffer.Count(), 20u);
  EXPECT_FALSE(node.Process({&in}, {&out}, true));
}

// Windows of three 2-value frames moving by one, with two states of 1 * 3 and 2 elements. Fed
// together they make the five values that fed_states returns.
constexpr char kRecurrentParams[] =
    "<input_node_name>feats</input_node_name><output_node_name>prob</output_node_name>"
    "<input_shape>1 3 2</input_shape><output_shape>1 1 2</output_shape><feat_shift>1</feat_shift>"
    "<recur_data><h><input_node_name>h_in</input_node_name>"
    "<output_node_name>h_out</output_node_name><tensor_dims>1 3</tensor_dims></h>"
    "<c><input_node_name>c_in</input_node_name><output_node_name>c_out</output_node_name>"
    "<tensor_dims>2</tensor_dims></c></recur_data>";

TEST(ModelNodeTest, RecurrentStatesAreFedBackAndResetToZero) {
  auto decoder = std::make_shared<ScriptedDecoder>();
  decoder->SetOutput("prob", {0.25f, 0.75f});
  decoder->SetOutput("h_out", {1, 2, 3});
  decoder->SetOutput("c_out", {4, 5});
  ModelNode node("rnn", MakeModel(kRecurrentParams, decoder));
  ASSERT_TRUE(node.usable());
  ASSERT_EQ(node.recurrent_states().size(), 2u);

  MatrixBuff in, out;
  MakeRing(&in, 2, 16);
  MakeRing(&out, 2, 16);
  // What each window feeds as its two states.
  const auto fed_states = [&](size_t call) {
    // at() throws if that call never happened, instead of reading past the end. Input 0 is the
    // feature window; the states follow it in the order in which the parameters list them.
    const std::vector<ScriptedDecoder::FedInput>& inputs = decoder->calls().at(call);
    EXPECT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[1].name, "h_in");
    EXPECT_EQ(inputs[1].shape, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(inputs[2].name, "c_in");
    std::vector<float> both = inputs[1].values;
    both.insert(both.end(), inputs[2].values.begin(), inputs[2].values.end());
    return both;
  };

  PushFrames(&in, 0, 3);
  ASSERT_TRUE(node.Process({&in}, {&out}, false));
  // State outputs are requested in the same call as the ordinary output, after it and in state
  // order.
  EXPECT_EQ(decoder->asked()[0], (std::vector<std::string>{"prob", "h_out", "c_out"}));
  EXPECT_EQ(fed_states(0), std::vector<float>(5, 0.0f));
  EXPECT_EQ(node.recurrent_states()[0].state_data, (std::vector<float>{1, 2, 3}));

  // Changed between windows to show the one-step delay: the second window still feeds 1, 2, 3 and
  // only then stores 7, 8, 9, which the third window feeds.
  decoder->SetOutput("h_out", {7, 8, 9});
  PushFrames(&in, 3, 1);
  ASSERT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(fed_states(1), (std::vector<float>{1, 2, 3, 4, 5}));
  PushFrames(&in, 4, 1);
  ASSERT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(fed_states(2), (std::vector<float>{7, 8, 9, 4, 5}));

  // A state output of another size leaves the state as it was, said once.
  decoder->SetOutput("c_out", {1, 2, 3});
  // Two frames are left from before, so these two complete two windows in one growing pass. Both
  // return a c_out of the wrong size, yet a single line is expected.
  PushFrames(&in, 5, 2);
  {
    LogCapture capture;
    ASSERT_TRUE(node.Process({&in}, {&out}, true));
    EXPECT_EQ(capture.Bodies(),
              std::vector<std::string>{"Model node rnn: state output c_out has 3 values for a "
                                       "state of 2\n"});
  }
  // The mismatched output is ignored whole: it is not cut to the first two values, and the state
  // keeps what the last matching output gave it.
  EXPECT_EQ(node.recurrent_states()[1].state_data, (std::vector<float>{4, 5}));

  // Reset clears both the decoder and the node's states. The rings are passed to Process by the
  // caller, so frames already in them survive.
  EXPECT_EQ(node.Reset(), 0);
  EXPECT_EQ(decoder->resets(), 1);
  for (const RecurData& state : node.recurrent_states()) {
    EXPECT_EQ(state.state_data, std::vector<float>(state.state_data.size(), 0.0f));
  }
  // One frame is enough, because frames 5 and 6 are still in the ring and 7 completes the window.
  PushFrames(&in, 7, 1);
  ASSERT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(fed_states(decoder->calls().size() - 1), std::vector<float>(5, 0.0f));
}

TEST(ModelNodeTest, AVariablePortRunsOnceOverTheEndedInput) {
  // The -1 in the middle dimension makes the frame count variable. No window can be cut from such
  // a port, so the node waits for the end of the input and feeds it all at once.
  const std::string variable =
      "<input_shape>1 -1 80</input_shape><output_shape>1 1 2</output_shape>"
      "<input_node_name>feats</input_node_name><output_node_name>prob</output_node_name>"
      "<recur_data><h><input_node_name>h_in</input_node_name>"
      "<output_node_name>h_out</output_node_name><tensor_dims>3</tensor_dims></h></recur_data>";
  auto decoder = std::make_shared<ScriptedDecoder>();
  decoder->SetOutput("prob", Iota(10 * 2, 1.0f));
  ModelNode node("whole", MakeModel(variable, decoder));
  ASSERT_TRUE(node.usable());

  struct Case {
    int frames;
    std::vector<int64_t> shape;
  };
  // The empty input is a case of its own: the node still runs once, on a single frame of 80 zeros.
  for (const Case& c : {Case{17, {1, 17, 80}}, Case{0, {1, 1, 80}}}) {
    SCOPED_TRACE(c.frames);
    // Node and decoder are shared by both cases, so the number of calls is compared with the count
    // at the start of each.
    const size_t before = decoder->calls().size();
    MatrixBuff in, out;
    MakeRing(&in, 80, 32);
    // Room for a single frame, so that the ten output frames force the ring to grow.
    MakeRing(&out, 2, 1);
    // Numbering starts at 1 so that no real frame begins with 0 and input cannot be mistaken for
    // the zero frame of the empty case.
    PushFrames(&in, 1, c.frames);
    // Not outside a growing pass, and not before the input has ended.
    EXPECT_FALSE(node.Process({&in}, {&out}, false));
    EXPECT_FALSE(node.Process({&in}, {&out}, true));
    EXPECT_EQ(decoder->calls().size(), before);
    EXPECT_EQ(in.buffer.Count(), static_cast<uint64_t>(c.frames));

    in.input_end = true;
    LogCapture capture;
    EXPECT_TRUE(node.Process({&in}, {&out}, true));
    ASSERT_EQ(decoder->calls().size(), before + 1);
    // The whole input, without the recurrent state.
    const std::vector<ScriptedDecoder::FedInput>& fed = decoder->calls().back();
    ASSERT_EQ(fed.size(), 1u);
    EXPECT_EQ(fed[0].shape, c.shape);
    std::vector<float> want = Frames(1, c.frames, 80);
    // Does nothing for 17 frames; for none it turns the empty vector into the 80 zeros the node is
    // expected to feed.
    want.resize(static_cast<size_t>(std::max(c.frames, 1)) * 80, 0.0f);
    EXPECT_EQ(fed[0].values, want);
    EXPECT_TRUE(in.buffer.IsEmpty());
    // The output ring grows to take all ten frames.
    ASSERT_EQ(out.buffer.Count(), 10u);
    // 16 is the first doubling of the starting capacity 1 that holds ten frames: 1, 2, 4, 8, 16.
    EXPECT_EQ(out.buffer.Capacity(), 16u);
    // Frame 9, position 1 is value 19 of a sequence that starts at 1, hence 20.
    EXPECT_EQ(out.buffer.FrameAt(9)[1], 20.0f);
    EXPECT_EQ(capture.Bodies(),
              std::vector<std::string>{"DEBUG: 10 frame(s) over-written from node whole\n"});
  }
  // The variable run neither feeds nor updates the state, so it still holds its initial zeros.
  EXPECT_TRUE(node.recurrent_states()[0].state_data == std::vector<float>(3, 0.0f));
  EXPECT_EQ(node.Reset(), 0);
}

TEST(ModelNodeTest, OverflowLines) {
  struct Case {
    const char* what;
    bool grow;
    uint64_t capacity;
    int held;  // output frames already in the ring
    uint64_t capacity_after;
    // Listed from the oldest frame to the newest. Negative values are frames that were there
    // before the pass; 0, 2, 4 and 6 begin the four new ones.
    std::vector<float> first_values;  // the first value of each frame kept
    std::vector<std::string> lines;
  };
  const char* kFrom = "DEBUG: 4 frame(s) over-written from node vad_ferrolin\n";
  // The "by" line counts frames lost and the "from" line counts the whole output, given whenever
  // it did not fit at first. With capacity 7 and 4 held, 3 are free for 4 frames: a plain pass
  // loses the oldest, -4, while a growing pass doubles the ring to 14 and loses none. With
  // capacity 2 and 1 held, frames -1, 0 and 2 are lost, so the count is 3 and only 4 and 6 stay.
  const Case cases[] = {
      {"room for all", false, 8, 4, 8, {-4, -3, -2, -1, 0, 2, 4, 6}, {}},
      {"three free, plain pass",
       false,
       7,
       4,
       7,
       {-3, -2, -1, 0, 2, 4, 6},
       {"DEBUG: 1 frame(s) over-written by node vad_ferrolin\n", kFrom}},
      {"three free, growing pass", true, 7, 4, 14, {-4, -3, -2, -1, 0, 2, 4, 6}, {kFrom}},
      {"a ring smaller than one output",
       false,
       2,
       1,
       2,
       {4, 6},
       {"DEBUG: 3 frame(s) over-written by node vad_ferrolin\n", kFrom}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto decoder = std::make_shared<ScriptedDecoder>();
    decoder->SetOutput("y", Iota(8, 0.0f));
    // A window of one frame with one value, so a single pushed frame gives exactly one run, in a
    // growing pass too.
    ModelNode node("vad_ferrolin",
                   MakeModel("<output_node_name>y</output_node_name><input_shape>1 1 1"
                             "</input_shape><output_shape>1 4 2</output_shape><feat_shift>1"
                             "</feat_shift>",
                             decoder));
    MatrixBuff in, out;
    MakeRing(&in, 1, 4);
    MakeRing(&out, 2, c.capacity);
    // Counts down so that the oldest held frame is the most negative: with four held they are -4,
    // -3, -2, -1.
    for (int k = c.held; k > 0; --k) {
      const float frame[2] = {-static_cast<float>(k), 0.0f};
      ASSERT_EQ(out.buffer.PushFrame(frame, 2), 0);
    }
    PushFrames(&in, 0, 1);
    LogCapture capture;
    EXPECT_TRUE(node.Process({&in}, {&out}, c.grow));
    EXPECT_EQ(capture.Bodies(), c.lines);
    EXPECT_EQ(out.buffer.Capacity(), c.capacity_after);
    std::vector<float> firsts;
    for (uint64_t k = 0; k < out.buffer.Count(); ++k) firsts.push_back(out.buffer.FrameAt(k)[0]);
    EXPECT_EQ(firsts, c.first_values);
  }
}

TEST(ModelNodeTest, AFailedForwardWritesNothingAndKeepsItsStatus) {
  auto decoder = std::make_shared<ScriptedDecoder>();
  decoder->SetOutput("prob", {0.5f, 0.5f});
  decoder->SetOutput("h_out", {1, 2, 3});
  decoder->SetOutput("c_out", {4, 5});
  ModelNode node("rnn", MakeModel(kRecurrentParams, decoder));
  MatrixBuff in, out;
  MakeRing(&in, 2, 16);
  MakeRing(&out, 2, 16);
  PushFrames(&in, 0, 3);
  ASSERT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(node.forward_status(), 0);

  decoder->SetForwardStatus(kDecoderForwardFailed);
  // Differs from the stored state, so a failed run that wrongly took over its outputs would show
  // up in the state check below.
  decoder->SetOutput("h_out", {9, 9, 9});
  // Two frames remain, so the ring now holds five, enough for three windows. Only the first is
  // tried: one frame is consumed and four are left.
  PushFrames(&in, 3, 3);
  EXPECT_FALSE(node.Process({&in}, {&out}, true));
  EXPECT_EQ(node.forward_status(), kDecoderForwardFailed);
  EXPECT_EQ(out.buffer.Count(), 1u);
  EXPECT_EQ(node.recurrent_states()[0].state_data, (std::vector<float>{1, 2, 3}));
  // The failed window's frame is consumed; the growing pass stops there.
  EXPECT_EQ(in.buffer.Count(), 4u);

  decoder->SetForwardStatus(0);
  // A failure does not stick: the next pass runs the following window, and its success sets the
  // status back to 0.
  EXPECT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(node.forward_status(), 0);
  EXPECT_EQ(node.recurrent_states()[0].state_data, (std::vector<float>{9, 9, 9}));
}

TEST(ModelNodeTest, SetUpsThatCouldNeverRunAreRefused) {
  struct Case {
    const char* params;
    const char* why;
  };
  // Each entry overrides only the tag it names, and the defaults fill in the rest, so one bad
  // value is the sole cause of its refusal. The window limit, for instance, is 2^26 = 67108864
  // values, and 100000 * 1000 goes over it.
  const Case cases[] = {
      {"<feat_shift>0</feat_shift>", "an input frame shift below 1"},
      {"<feat_shift>-13</feat_shift>", "an input frame shift below 1"},
      {"<input_shape>1 0 80</input_shape>", "a shape of zero frames per step"},
      {"<output_shape>1 4 0</output_shape>", "a shape whose frame length is not positive"},
      {"<input_shape>1 39 -1</input_shape>", "a shape whose frame length is not positive"},
      {"<input_shape>-1 -1 80</input_shape>", "more than one variable dimension"},
      {"<input_shape>1 -2 80</input_shape>", "a negative dimension other than -1"},
      {"<input_shape>1 2 3 4 5 6 7 8 9</input_shape>",
       "a shape that is empty, too long or too large"},
      {"<input_shape>1 100000 1000</input_shape>", "a window of more than 2^26 values"},
      {"<data_type>99</data_type>", "an input data type without an element size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // A working decoder is supplied because a node without one is unusable anyway, which would
    // hide whether the parameters were the reason.
    auto decoder = std::make_shared<ScriptedDecoder>();
    const std::shared_ptr<BasicModel> model = MakeModel(c.params, decoder);
    // Opened after MakeModel, so only lines logged by the node's constructor are compared.
    LogCapture capture;
    ModelNode node("m", model);
    EXPECT_EQ(capture.Bodies(),
              std::vector<std::string>{"Model node m refused: " + std::string(c.why) + "\n"});
    EXPECT_FALSE(node.usable());
    MatrixBuff in, out;
    MakeRing(&in, 80, 64);
    MakeRing(&out, 533, 8);
    // A full default window, so the pass below fails because of the refusal and not for want of
    // input.
    PushFrames(&in, 0, 39);
    EXPECT_FALSE(node.Process({&in}, {&out}, true));
    EXPECT_TRUE(decoder->calls().empty());
    EXPECT_EQ(node.Reset(), 0);
  }

  // A state of no elements: its own ERROR line from the parameters, then
  // the refusal.
  {
    LogCapture capture;
    ModelNode node("m", MakeModel("<recur_data><h><tensor_dims>0 3</tensor_dims></h></recur_data>",
                                  std::make_shared<ScriptedDecoder>()));
    const std::vector<std::string> lines = capture.Bodies();
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, since this capture also covers the parsing of the
    // parameters, which logs before the node does.
    EXPECT_EQ(lines.back(), "Model node m refused: a recurrent state without elements\n");
    EXPECT_FALSE(node.usable());
  }

  // No model, or a model without a decoder: the default ports, never a run.
  for (const std::shared_ptr<BasicModel>& model :
       {std::shared_ptr<BasicModel>(), MakeModel("", nullptr)}) {
    ModelNode node("m", model);
    EXPECT_FALSE(node.usable());
    EXPECT_EQ(node.InputFrames(0), 39);
    MatrixBuff in, out;
    MakeRing(&in, 80, 64);
    MakeRing(&out, 533, 8);
    PushFrames(&in, 0, 39);
    EXPECT_FALSE(node.Process({&in}, {&out}, false));
    EXPECT_EQ(node.Reset(), 0);
  }
}

// The inference runtime behind the node, in a pipeline: 100 frames pushed
// ten at a time with a pass after each, then the flush; every window of 39
// frames at steps of 13 gives the naive convolution's four frames.
TEST(ModelNodeTest, TestNetworkEqualsTheNaiveLoopOverTheSameWindows) {
  const kivo_test::Conv1dNetwork net = kivo_test::MakeConv1dNetwork(39, 80, 36, 6);
  // A kernel of 36 frames fits a window of 39 at 39 - 36 + 1 = 4 positions, which must agree with
  // the output shape given to the model below.
  ASSERT_EQ(net.OutputFrames(), 4);
  const std::shared_ptr<BasicModel> model = MakeModel(
      "<input_node_name>data</input_node_name><output_node_name>conv</output_node_name>"
      "<output_shape>1 4 6</output_shape>",
      nullptr, "ferrolin", {{"config", net.description}, {"model", net.weights}});
  ASSERT_NE(model->decoder(), nullptr);

  Pipeline p;
  ASSERT_TRUE(p.InsertNode(std::make_shared<ModelNode>("vad_ferrolin", model), {{"source", 0}}, 4));
  ASSERT_TRUE(p.Finalize(4));
  constexpr int kFrames = 100;
  const std::vector<float> features = kivo_test::RandomFloats(kFrames * 80, 5, 1.0f);
  OutputStaging staging;
  // Counted in floats: 16 frames of 6 values. Longer output is fetched in several rounds by drain.
  staging.capacity = 16 * 6;
  staging.data = std::make_unique<float[]>(static_cast<size_t>(staging.capacity));
  std::vector<float> got;
  const auto drain = [&] {
    // Both conditions are needed: a successful call that delivers no frames must end the loop too,
    // or it would never finish.
    while (p.GetOutput("vad_ferrolin", 0, &staging) && staging.frames > 0) {
      got.insert(got.end(), staging.data.get(), staging.data.get() + staging.frames * 6);
    }
  };
  // Ten frames do not divide the step of 13, so windows straddle pushes. The first one is complete
  // only after the fourth push, at 40 frames.
  for (int f = 0; f < kFrames; f += 10) {
    ASSERT_EQ(p.PushInput(0, features.data() + f * 80, 10 * 80, 80), kPipelinePushed);
    p.Process();
    drain();
  }
  p.Flush();
  drain();

  std::vector<double> want;
  // Starts are 0, 13, 26, 39 and 52; the next, 65, would need frame 103. The 35 frames left from
  // there make no window, and the size check shows that the flush adds no output for them.
  for (int start = 0; start + 39 <= kFrames; start += 13) {
    const std::vector<double> window = net.Reference(features.data() + start * 80);
    want.insert(want.end(), window.begin(), window.end());
  }
  ASSERT_EQ(want.size(), 5u * 4 * 6);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // The tolerance is absolute below 1 and relative above it, because float results are compared
    // with a reference computed in double.
    EXPECT_NEAR(got[i], want[i], 1e-5 * std::max(1.0, std::fabs(want[i]))) << i;
  }
}

// The second constructor: a container file and explicit ports.
TEST(ModelNodeTest, FromAModelFile) {
  const kivo_test::Conv1dNetwork net = kivo_test::MakeConv1dNetwork(39, 80, 36, 6);
  // A writable array and not a string literal, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/model_node_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/net.bin";
  {
    // The inner block closes the stream, so the container is completely on disk before a node
    // opens it.
    std::ofstream file(path, std::ios::binary);
    file << kivo_test::BuildModelContainer(kivo_test::ModelXml("VadModel", "ferrolin"),
                                           net.description, net.weights);
  }
  const std::vector<float> x = kivo_test::RandomFloats(39 * 80, 8, 1.0f);
  struct Case {
    const char* what;
    std::string path;
    int kind;
    bool packed;
    // Kept apart from `runs` because loading and running can differ: with weights only the node
    // counts as usable, and the failure appears first in Process.
    bool usable;
    bool runs;
  };
  const Case cases[] = {
      {"the runtime, description and weights", path, 4, true, true, true},
      // The weights alone are no decoder blob: every Forward fails.
      {"the runtime, weights only", path, 4, false, true, false},
      {"another decoder kind", path, 0, true, false, false},
      {"no such file", std::string(folder) + "/missing.bin", 4, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Swallows what the failing cases print. gtest allows one stderr capture at a time, so each
    // must be fetched before the next begins.
    testing::internal::CaptureStderr();
    ModelNode node("file_node", c.path, c.kind, {13}, {"data"}, {"conv"}, {{1, 39, 80}},
                   {{1, 4, 6}}, {0}, c.packed);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(node.usable(), c.usable);
    // The ports come from the constructor's arguments, so they are right even when the file is
    // missing or the decoder kind is refused.
    EXPECT_EQ(node.InputFrames(0), 39);
    EXPECT_EQ(node.OutputDims(0).feat_len_, 6);
    MatrixBuff in, out;
    MakeRing(&in, 80, 64);
    MakeRing(&out, 6, 8);
    for (int k = 0; k < 39; ++k) ASSERT_EQ(in.buffer.PushFrame(x.data() + k * 80, 80), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(node.Process({&in}, {&out}, false), c.runs);
    testing::internal::GetCapturedStderr();
    if (!c.runs) continue;
    const std::vector<double> want = net.Reference(x.data());
    ASSERT_EQ(out.buffer.Count(), 4u);
    for (size_t i = 0; i < want.size(); ++i) {
      // The reference is flat, six values per frame: value 13 is position 1 of frame 2.
      EXPECT_NEAR(out.buffer.FrameAt(i / 6)[i % 6], want[i],
                  1e-5 * std::max(1.0, std::fabs(want[i])));
    }
  }
  // The file goes first, since rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace kivo
