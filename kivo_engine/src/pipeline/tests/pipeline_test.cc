/*
 * Drives the pipeline with small nodes whose results can be worked out by hand: frames enter at a
 * source port, passes carry them through copy, double and three-frame-sum nodes, and the fetched
 * frames are compared with values computed from the padded input. Nodes are inserted first, then
 * the pipeline is finalized, and from there on it takes pushes, passes and fetches; a flush ends
 * the input until a reset. Shared helpers build the streams, the three-node chain and the drain
 * loop. Other tests cover padding, status codes, refused calls, growing buffers and allocations,
 * the last also through the engine's C interface.
 */
#include "kivo_engine/src/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/allocation_counter_hooks.h"
#include "kivo_engine/src/testing/pipeline_test_nodes.h"
#include "kivo_engine/src/testing/stream_test_model.h"
#include "kivocore/kivo_engine.h"

namespace {

using kivo::Pipeline;
using kivo::PipelineStatus;
using kivo_test::WindowNode;

constexpr int kLen = 2;  // floats per frame

// Frame v of the test streams: {v, 10 v}.
std::vector<float> Frames(const std::vector<float>& values) {
  // Frames({3}) is {3, 30}. The second value differs from the first unless v is 0, so a read that
  // is off by one float shows up in a comparison.
  std::vector<float> out;
  for (float v : values) {
    out.push_back(v);
    out.push_back(10.0f * v);
  }
  return out;
}

// Counts from 1 so that no input frame looks like a zero padding frame.
std::vector<float> Ramp(int n) {
  std::vector<float> v;
  for (int i = 1; i <= n; ++i) v.push_back(static_cast<float>(i));
  return v;
}

// Padding type 1 mirrors the stream at its edges; types 0 and 2 fill with zeros, as the cases in
// the tests show.
std::shared_ptr<WindowNode> SourceNode(int pad_frames, int pad_type, int shift = 1) {
  return std::make_shared<WindowNode>("audio_feature_src", kLen, 1, shift,
                                      kivo_test::CopyStep(kLen), pad_frames, pad_type);
}

// source -> audio_feature_src (copy, padded) -> double -> sum3 (3-frame window).
std::unique_ptr<Pipeline> ThreeNodes(int pad_frames, int pad_type, float scale = 8.0f) {
  // Each node names its upstream, which has to be in the pipeline already, so the insertions run
  // from the source to the end.
  auto p = std::make_unique<Pipeline>();
  EXPECT_TRUE(p->InsertNode(SourceNode(pad_frames, pad_type), {{"source", 0}}, scale));
  EXPECT_TRUE(
      p->InsertNode(std::make_shared<WindowNode>("double", kLen, 1, 1, kivo_test::DoubleStep(kLen)),
                    {{"audio_feature_src", 0}}, scale));
  EXPECT_TRUE(
      p->InsertNode(std::make_shared<WindowNode>("sum3", kLen, 3, 1, kivo_test::SumStep(kLen, 3)),
                    {{"double", 0}}, scale));
  EXPECT_TRUE(p->Finalize(scale));
  return p;
}

// What the three nodes make of a padded stream of values.
std::vector<float> ThreeNodeOutput(const std::vector<float>& padded) {
  // Sums start at each frame that has two more behind it. For padded {3, 2, 1, 2} they are 2 * (3
  // + 2 + 1) = 12 and 2 * (2 + 1 + 2) = 10. Writing the bound as k + 2 < size keeps it right for
  // fewer than three frames, where size - 2 would wrap around.
  std::vector<float> sums;
  for (size_t k = 0; k + 2 < padded.size(); ++k) {
    sums.push_back(2.0f * padded[k] + 2.0f * padded[k + 1] + 2.0f * padded[k + 2]);
  }
  // Doubling and adding are linear, so the second value of a sum is still ten times the first and
  // Frames can rebuild it.
  return Frames(sums);
}

// Drains a user output, `capacity` frames per fetch.
std::vector<float> Drain(Pipeline* p, const std::string& node, int capacity = 4) {
  kivo::OutputStaging staging;
  // The staging capacity is in floats, while staging.frames counts whole frames.
  staging.capacity = capacity * kLen;
  staging.data = std::make_unique<float[]>(static_cast<size_t>(staging.capacity));
  std::vector<float> out;
  // A fetch that finds an empty output still returns true, so the frame count has to end the loop;
  // without that test it would spin forever.
  while (p->GetOutput(node, 0, &staging) && staging.frames > 0) {
    out.insert(out.end(), staging.data.get(), staging.data.get() + staging.frames * kLen);
  }
  return out;
}

TEST(PipelineTest, EdgePaddingOrder) {
  struct Case {
    const char* what;
    int pad_type;
    bool passes;  // a pass after every pushed frame, or everything at the flush
    float scale;  // 8: the source ring is full at the flush
    std::vector<float> expected;
  };
  // Two padding frames around 1 to 6 make ten. The mirror does not repeat the edge frame: 3, 2
  // lead up to 1, and 5, 4 follow 6. In the full ring cases two padding frames and six pushed ones
  // fill all 8 places, so the trailing padding has to wait until frames have been consumed.
  const Case cases[] = {
      {"reflection", 1, false, 16, {3, 2, 1, 2, 3, 4, 5, 6, 5, 4}},
      {"reflection, full ring", 1, false, 8, {3, 2, 1, 2, 3, 4, 5, 6, 5, 4}},
      {"reflection, streamed", 1, true, 8, {3, 2, 1, 2, 3, 4, 5, 6, 5, 4}},
      {"zeros", 0, false, 16, {0, 0, 1, 2, 3, 4, 5, 6, 0, 0}},
      {"zeros, full ring", 0, false, 8, {0, 0, 1, 2, 3, 4, 5, 6, 0, 0}},
      {"zeros, streamed", 2, true, 8, {0, 0, 1, 2, 3, 4, 5, 6, 0, 0}},
  };
  for (const Case& c : cases) {
    Pipeline p;
    ASSERT_TRUE(p.InsertNode(SourceNode(2, c.pad_type), {{"source", 0}}, c.scale));
    // Nothing is fetched before the flush is over, so the output gets the larger size in each case
    // and the ten frames can wait there.
    ASSERT_TRUE(p.Finalize(16.0f));
    for (float v : Ramp(6)) {
      ASSERT_EQ(p.PushInput(0, Frames({v}).data(), kLen, kLen), kivo::kPipelinePushed);
      // With a pass after each push the leading mirror is needed before the frames it copies have
      // arrived, so the node has to hold back until then.
      if (c.passes) p.Process();
    }
    p.Flush();
    EXPECT_EQ(Drain(&p, "audio_feature_src"), Frames(c.expected)) << c.what;
  }
}

TEST(PipelineTest, PadSettlesTheStartAsFramesArrive) {
  // Two leading zero frames, then 1, 2, 3 arriving one by one.
  kivo::MatrixBuff buff;
  ASSERT_EQ(buff.buffer.Grow(kLen, 8), 0);
  buff.pad_state = kivo::PadState{1, 2, 0};
  // The two zero frames keep the places of the leading padding. Pad later overwrites them where
  // they stand, which is why the held count grows only by the arriving frames.
  for (float v : {0.0f, 0.0f}) buff.buffer.PushFrame(Frames({v}).data(), kLen);
  struct Step {
    float arriving;  // 0: nothing new
    int missing;
    std::vector<float> held;
  };
  // Places 0 and 1 mirror around frame 1 at place 2: place 1 takes the value of place 3 and place
  // 0 that of place 4. So the arrival of 2 settles place 1 and leaves one missing, and the arrival
  // of 3 settles place 0.
  const Step steps[] = {
      {0, 2, {0, 0}},
      {1, 2, {0, 0, 1}},
      {2, 1, {0, 2, 1, 2}},
      {3, 0, {3, 2, 1, 2, 3}},
  };
  for (const Step& s : steps) {
    // The first step pushes nothing and checks that Pad leaves the places alone while there is no
    // stream frame to mirror.
    if (s.arriving != 0) buff.buffer.PushFrame(Frames({s.arriving}).data(), kLen);
    EXPECT_EQ(Pipeline::Pad(&buff, true, 1, 2, false), s.missing) << s.arriving;
    std::vector<float> held;
    for (uint64_t i = 0; i < buff.buffer.Count(); ++i) held.push_back(buff.buffer.FrameAt(i)[0]);
    EXPECT_EQ(held, s.held) << s.arriving;
  }
  EXPECT_EQ(buff.pad_state.padded_frames, 2);

  kivo::MatrixBuff zeros;
  // This buffer was given no room and holds no frame, yet nothing is reported missing: zero
  // padding at the start waits for no data.
  zeros.pad_state = kivo::PadState{0, 5, 0};
  EXPECT_EQ(Pipeline::Pad(&zeros, true, 0, 5, false), 0);
  EXPECT_EQ(zeros.pad_state.padded_frames, 5) << "leading zeros count as settled";
}

TEST(PipelineTest, PadAtTheEndMirrorsWhatIsHeld) {
  struct Case {
    const char* what;
    std::vector<float> held;
    int capacity, pad_type, pad_frames;
    bool grow;
    int missing;
    std::vector<float> appended;
  };
  // Pad returns how many padding frames are still missing, here because there is nothing to mirror
  // or no room. Seven frames in a buffer of 8 take one of two, so 1 is missing; with grow set all
  // three fit. When the padding is longer than what is held, the mirror turns back at the other
  // end: {5, 6} goes on with 5, 6, 5.
  const Case cases[] = {
      {"reflection", {1, 2, 3, 4, 5, 6}, 8, 1, 2, false, 0, {5, 4}},
      {"two frames bounce", {5, 6}, 8, 1, 3, false, 0, {5, 6, 5}},
      {"one frame repeats", {6}, 8, 1, 2, false, 0, {6, 6}},
      {"nothing to mirror", {}, 8, 1, 2, false, 2, {}},
      {"room for one", {1, 2, 3, 4, 5, 6, 7}, 8, 1, 2, false, 1, {6}},
      {"grown to fit", {1, 2, 3, 4, 5, 6, 7}, 8, 1, 3, true, 0, {6, 5, 4}},
      {"zeros", {1, 2}, 8, 0, 2, false, 0, {0, 0}},
      {"zeros, room for one", {1, 2, 3}, 4, 2, 3, false, 2, {0}},
  };
  for (const Case& c : cases) {
    kivo::MatrixBuff buff;
    ASSERT_EQ(buff.buffer.Grow(kLen, c.capacity), 0);
    for (float v : c.held) buff.buffer.PushFrame(Frames({v}).data(), kLen);
    EXPECT_EQ(Pipeline::Pad(&buff, false, c.pad_type, c.pad_frames, c.grow), c.missing) << c.what;
    std::vector<float> appended;
    // Starts behind the frames pushed above, so just what Pad appended is collected.
    for (uint64_t i = c.held.size(); i < buff.buffer.Count(); ++i) {
      const float* f = buff.buffer.FrameAt(i);
      // Shows that a frame was copied whole and not only its first value; it holds for zero frames
      // too.
      EXPECT_EQ(f[1], 10.0f * f[0]) << c.what;
      appended.push_back(f[0]);
    }
    EXPECT_EQ(appended, c.appended) << c.what;
  }
}

TEST(PipelineTest, StreamThroughThreeNodesAndFlushEveryFrameOnce) {
  // Pushes of 1 to 3 frames, a pass after each and a drain now and then;
  // the flush then delivers the rest, and nothing is delivered twice.
  for (int pad_type : {1, 0}) {
    // Run once with mirrored and once with zero padding, because the mirror makes the first frames
    // wait and the zeros do not.
    auto p = ThreeNodes(2, pad_type);
    const std::vector<float> input = Ramp(40);
    std::vector<float> out;
    size_t next = 0;
    for (int round = 0; next < input.size(); ++round) {
      // Chunks alternate between one and two frames, and the minimum keeps the last one inside the
      // input.
      const size_t n = std::min<size_t>(1 + round % 2, input.size() - next);
      const std::vector<float> chunk(input.begin() + next, input.begin() + next + n);
      ASSERT_EQ(p->PushInput(0, Frames(chunk).data(), static_cast<int>(n) * kLen, kLen),
                kivo::kPipelinePushed);
      next += n;
      // As many passes as frames pushed keep the source ring from filling up, so the assertion
      // above can demand that each push is accepted.
      for (size_t k = 0; k < n; ++k) p->Process();
      // Five rounds bring seven or eight frames, so outputs pile up between drains and both partly
      // filled and emptied buffers are met.
      if (round % 5 == 4) {
        const std::vector<float> part = Drain(p.get(), "sum3");
        out.insert(out.end(), part.begin(), part.end());
      }
    }
    p->Flush();
    p->Flush();  // a second flush does nothing
    const std::vector<float> rest = Drain(p.get(), "sum3");
    out.insert(out.end(), rest.begin(), rest.end());

    std::vector<float> padded;
    // Forty frames with two on each side make 44, and the window of three turns them into 42 sums.
    // The mirror turns at 1 and at 40, hence 3, 2 in front and 39, 38 behind.
    if (pad_type == 1) {
      padded = {3, 2};
      padded.insert(padded.end(), input.begin(), input.end());
      padded.insert(padded.end(), {39, 38});
    } else {
      padded = {0, 0};
      padded.insert(padded.end(), input.begin(), input.end());
      padded.insert(padded.end(), {0, 0});
    }
    EXPECT_EQ(out, ThreeNodeOutput(padded)) << pad_type;
    EXPECT_FALSE(p->Process()) << "a flushed pipeline runs no pass";
    EXPECT_TRUE(Drain(p.get(), "sum3").empty());
  }
}

TEST(PipelineTest, PushAndFetchCodes) {
  const std::vector<float> one = Frames({1});
  Pipeline unready;
  EXPECT_EQ(unready.PushInput(0, one.data(), kLen, kLen), kivo::kPipelineNotInitialized);

  // The source ring holds 8 frames, two of them the leading padding.
  auto p = ThreeNodes(2, 1, 8.0f);
  kivo::OutputStaging staging;
  // Room for two frames, so that larger outputs need several fetches and the status in between can
  // be checked.
  staging.capacity = 2 * kLen;
  staging.data = std::make_unique<float[]>(static_cast<size_t>(staging.capacity));
  // An empty output is no failure: the call succeeds and the status tells that nothing is left.
  EXPECT_TRUE(p->GetOutput("sum3", 0, &staging));
  EXPECT_EQ(staging.status, kivo::kPipelineDrained);

  struct Push {
    int port, length, frame_size;
    PipelineStatus status;
  };
  // As long as the longest push in the table; the shorter ones pass a smaller length over the same
  // data.
  const std::vector<float> seven = Frames(Ramp(7));
  testing::internal::CaptureStderr();
  // None of these may leave anything behind. The ring has 8 - 2 = 6 free places, and the push of
  // six frames after the loop is accepted only if they are all still free.
  const Push refused[] = {
      {1, kLen, kLen, kivo::kPipelineInvalidPort},    {-1, kLen, kLen, kivo::kPipelineInvalidPort},
      {0, 3, kLen, kivo::kPipelineShapeMismatch},      // not whole frames
      {0, 3, 3, kivo::kPipelineShapeMismatch},         // another frame length
      {0, kLen, 0, kivo::kPipelineShapeMismatch},      // no frame size
      {0, 7 * kLen, kLen, kivo::kPipelineBufferFull},  // 6 frames free
  };
  for (const Push& r : refused) {
    EXPECT_EQ(p->PushInput(r.port, seven.data(), r.length, r.frame_size), r.status)
        << r.port << " " << r.length << " " << r.frame_size;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("DEBUG: invalid port: 1.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG: mismatch shape with len: 3, size:2, buff_row: 2.\n"),
            std::string::npos);
  EXPECT_EQ(p->PushInput(0, seven.data(), 6 * kLen, kLen), kivo::kPipelinePushed);

  // Six frames behind two padding frames: each pass moves a frame through
  // every node, and the window's first sum comes with the third pass.
  for (int i = 0; i < 4; ++i) p->Process();
  EXPECT_TRUE(p->GetOutput("sum3", 0, &staging));
  EXPECT_EQ(staging.frames, 2);
  EXPECT_EQ(staging.status, kivo::kPipelineDrained);
  // The flush brings the other six of the ten padded frames' eight sums.
  p->Flush();
  // Six sums go out two at a time, leaving 4, 2 and then 0. The status already reports the
  // remainder after its own fetch, so the third one says drained.
  for (PipelineStatus status : {kivo::kPipelineFramesLeftEnded, kivo::kPipelineFramesLeftEnded,
                                kivo::kPipelineDrainedEnded}) {
    EXPECT_TRUE(p->GetOutput("sum3", 0, &staging));
    EXPECT_EQ(staging.frames, 2);
    EXPECT_EQ(staging.status, status);
  }

  testing::internal::CaptureStderr();
  // The ended input is what refuses this push, although the passes have made room.
  EXPECT_EQ(p->PushInput(0, one.data(), kLen, kLen), kivo::kPipelineInputEnded);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "DEBUG: input buffer with port 0 is set to end, pushing is not allowed.\n"),
            std::string::npos);

  // Frames left and not ended: a pipeline fetched with a small staging.
  auto q = ThreeNodes(0, 2, 8.0f);
  // Five frames without padding make three sums. The staging takes two, so one is left while the
  // input is still open, which gives the status without the ended mark.
  ASSERT_EQ(q->PushInput(0, seven.data(), 5 * kLen, kLen), kivo::kPipelinePushed);
  for (int i = 0; i < 5; ++i) q->Process();
  EXPECT_TRUE(q->GetOutput("sum3", 0, &staging));
  EXPECT_EQ(staging.frames, 2);
  EXPECT_EQ(staging.status, kivo::kPipelineFramesLeft);

  // Fetches that find no user output.
  EXPECT_FALSE(q->GetOutput("double", 0, &staging)) << "feeds another node";
  EXPECT_EQ(staging.status, kivo::kPipelineInvalidPort);
  EXPECT_FALSE(q->GetOutput("sum3", 1, &staging));
  EXPECT_FALSE(q->GetOutput("nothing", 0, &staging));
  // The staging still reported two frames from the earlier fetch. Failed fetches set it to 0, so a
  // caller that looks at the count alone does not read old data as new.
  EXPECT_EQ(staging.frames, 0);
  EXPECT_FALSE(unready.GetOutput("sum3", 0, &staging));
  EXPECT_EQ(staging.status, kivo::kPipelineNotInitialized);
}

TEST(PipelineTest, RefusedPushStoresNothing) {
  // The ring holds four frames. After three, a push of two does not fit and is refused whole:
  // taking the one frame that would fit would add a second sum to the single one expected here, 2
  // * (1 + 2 + 3) = 12.
  auto p = ThreeNodes(0, 2, 4.0f);
  const std::vector<float> frames = Frames(Ramp(5));
  ASSERT_EQ(p->PushInput(0, frames.data(), 3 * kLen, kLen), kivo::kPipelinePushed);
  ASSERT_EQ(p->PushInput(0, frames.data() + 3 * kLen, 2 * kLen, kLen), kivo::kPipelineBufferFull);
  p->Flush();
  EXPECT_EQ(Drain(p.get(), "sum3"), ThreeNodeOutput({1, 2, 3}));
}

TEST(PipelineTest, InsertionRefusals) {
  // The defaults make a node that fits the pipeline below, so a row has to name only what it
  // breaks.
  const auto node = [](const std::string& name, int frames = 1, int length = kLen, int shift = 1) {
    return std::make_shared<WindowNode>(name, length, frames, shift, kivo_test::CopyStep(length));
  };
  struct Case {
    const char* what;
    std::shared_ptr<kivo::BaseNode> node;
    std::vector<kivo::UpstreamPort> upstream;
    float scale;
  };
  // Tried on a pipeline where a reads source port 0 and b reads a. Port 0 of a is therefore taken,
  // port 0 of b is free, and the next new source port has to be 1; 2 would leave a gap.
  const Case cases[] = {
      {"a name in use", node("a"), {{"source", 1}}, 4},
      {"the name source", node("source"), {{"source", 1}}, 4},
      {"too many feeds", node("x"), {{"a", 0}, {"source", 1}}, 4},
      {"no feed", node("x"), {}, 4},
      {"an unknown upstream", node("x"), {{"nobody", 0}}, 4},
      {"an upstream port out of range", node("x"), {{"a", 1}}, 4},
      {"a negative upstream port", node("x"), {{"a", -1}}, 4},
      {"a connected upstream port", node("x"), {{"a", 0}}, 4},
      {"another frame length", node("x", 1, 3), {{"b", 0}}, 4},
      {"a source port out of sequence", node("x"), {{"source", 2}}, 4},
      {"a source port used", node("x"), {{"source", 0}}, 4},
      {"a negative scale", node("x"), {{"b", 0}}, -2},
      {"a scale without room for a step", node("x", 3), {{"b", 0}}, 0.5f},
      {"no frame length", node("x", 1, 0), {{"source", 1}}, 4},
      {"no frames per step", node("x", 0), {{"source", 1}}, 4},
      {"a shift of 0", node("x", 2, kLen, 0), {{"b", 0}}, 4},
      {"no node", nullptr, {{"source", 1}}, 4},
  };
  // A fresh pipeline for each row, so that one refusal cannot hide behind another.
  for (const Case& c : cases) {
    Pipeline p;
    ASSERT_TRUE(p.InsertNode(node("a"), {{"source", 0}}, 4));
    ASSERT_TRUE(p.InsertNode(node("b"), {{"a", 0}}, 4));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p.InsertNode(c.node, c.upstream, c.scale)) << c.what;
    testing::internal::GetCapturedStderr();
    // Finalizing and describing afterwards proves that a refused node left no trace: the name x is
    // not listed and the links of a and b still hold.
    ASSERT_TRUE(p.Finalize(4)) << c.what << ": the pipeline stays usable";
    EXPECT_EQ(p.Describe(), "<pipeline structure> source(dummy) a b") << c.what;
  }

  // A second source port is numbered 1, also within one node's feeds.
  Pipeline two;
  ASSERT_TRUE(two.InsertNode(node("a"), {{"source", 0}}, 4));
  ASSERT_TRUE(two.InsertNode(node("b"), {{"source", 1}}, 4));
  EXPECT_EQ(two.Describe(), "Uninitialized pipeline.\n");
  ASSERT_TRUE(two.Finalize(4));
  // Neither node feeds another, so both are user outputs, each with one frame of kLen floats.
  EXPECT_EQ(two.GetOutputInfo(), (std::vector<std::vector<int32_t>>{{1, kLen}, {1, kLen}}));
  const std::vector<float> one = Frames({1});
  EXPECT_EQ(two.PushInput(1, one.data(), kLen, kLen), kivo::kPipelinePushed);
  EXPECT_EQ(two.PushInput(2, one.data(), kLen, kLen), kivo::kPipelineInvalidPort);
}

// A node with two outputs, of which a test connects one or none.
class SplitNode : public kivo::BaseNode {
 public:
  // The input lists get one entry for the single input port and out_dims_ gets two, one for each
  // output. The buffers are allocated last, when the dims are in place.
  SplitNode() : kivo::BaseNode("split") {
    in_dims_.push_back(kivo::NodeDims({1, kLen}));
    out_dims_.push_back(kivo::NodeDims({1, kLen}));
    out_dims_.push_back(kivo::NodeDims({1, kLen}));
    frame_shifts_.push_back(1);
    pad_frames_.push_back(0);
    pad_types_.push_back(2);
    AllocateInputData();
  }
  bool Process(const std::vector<kivo::MatrixBuff*>&, const std::vector<kivo::MatrixBuff*>& outputs,
               bool) override {
    // A node may count on a buffer for each of its outputs, whether another node or the user reads
    // it.
    for (kivo::MatrixBuff* out : outputs) EXPECT_NE(out, nullptr);
    return false;
  }
  int Reset() override { return 0; }
};

TEST(PipelineTest, FinalizeRefusals) {
  // A pipeline without nodes has no output to offer, so finalizing it is refused.
  Pipeline empty;
  EXPECT_FALSE(empty.Finalize(4));
  EXPECT_EQ(empty.Describe(), "Uninitialized pipeline.\n");
  EXPECT_TRUE(empty.GetOutputInfo().empty());

  const auto copy = std::make_shared<WindowNode>("copy", kLen, 1, 1, kivo_test::CopyStep(kLen));
  Pipeline partly;
  // With port 1 read by copy and port 0 by nobody, split is neither an inner node nor a user
  // output, and Finalize refuses the mix.
  ASSERT_TRUE(partly.InsertNode(std::make_shared<SplitNode>(), {{"source", 0}}, 4));
  ASSERT_TRUE(partly.InsertNode(copy, {{"split", 1}}, 4));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(partly.Finalize(4)) << "split's port 0 would feed nothing";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("output port 0"), std::string::npos);
  EXPECT_EQ(partly.Describe(), "Uninitialized pipeline.\n");
  EXPECT_FALSE(partly.Process());

  Pipeline free;
  ASSERT_TRUE(free.InsertNode(std::make_shared<SplitNode>(), {{"source", 0}}, 4));
  testing::internal::CaptureStderr();
  // Refused capacities leave the pipeline open for another try: the same object is finalized
  // successfully right after them.
  EXPECT_FALSE(free.Finalize(-1)) << "a negative capacity";
  EXPECT_FALSE(free.Finalize(0)) << "no room for a frame";
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(free.Finalize(4)) << "both unconnected ports get user buffers";
  EXPECT_EQ(free.GetOutputInfo().size(), 2u);
  // Runs the null checks in SplitNode::Process on the user buffers.
  free.Process();
}

TEST(PipelineTest, DescribeAndInsertLines) {
  Pipeline p;
  EXPECT_EQ(p.Describe(), "Uninitialized pipeline.\n");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(p.InsertNode(SourceNode(2, 1), {{"source", 0}}, 8));
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("INFO: Insert node of id \"audio_feature_src\" with 1 input buffer(s).\n"),
            std::string::npos)
      << line;
  // Searching backwards from position 0 can match only at the very start, so this is a test for
  // the prefix.
  EXPECT_EQ(line.rfind("INFO: ", 0), 0u) << "an INFO line";
  testing::internal::CaptureStderr();
  // The mode can be chosen only while the pipeline has no node; the growing test sets it first for
  // that reason.
  EXPECT_FALSE(p.SetProcessingMode(Pipeline::ProcessingMode::kGrowing));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "DEBUG: cannot change processing mode after node insertion.\n"),
            std::string::npos);
  ASSERT_TRUE(
      p.InsertNode(std::make_shared<WindowNode>("double", kLen, 1, 1, kivo_test::DoubleStep(kLen)),
                   {{"audio_feature_src", 0}}, 4));
  ASSERT_TRUE(p.Finalize(4));
  EXPECT_EQ(p.Describe(), "<pipeline structure> source(dummy) audio_feature_src double");
}

TEST(PipelineTest, GrowingModeTakesEveryPushAndKeepsThePadding) {
  Pipeline p;
  ASSERT_TRUE(p.SetProcessingMode(Pipeline::ProcessingMode::kGrowing));
  ASSERT_TRUE(p.InsertNode(SourceNode(2, 1), {{"source", 0}}, 1));
  ASSERT_TRUE(
      p.InsertNode(std::make_shared<WindowNode>("double", kLen, 1, 1, kivo_test::DoubleStep(kLen)),
                   {{"audio_feature_src", 0}}, 1));
  ASSERT_TRUE(p.Finalize(1));
  // The source ring starts with room for the padding and one frame, and
  // doubles under pushes of every size while the padding waits in front.
  const std::vector<float> input = Ramp(23);
  size_t next = 0;
  // Pushes of 1, 2, 3, 4, 5 and 6 frames make 21, and the seventh is cut to the 2 that remain of
  // 23.
  for (size_t n = 1; next < input.size(); ++n) {
    n = std::min(n, input.size() - next);
    const std::vector<float> chunk(input.begin() + next, input.begin() + next + n);
    ASSERT_EQ(p.PushInput(0, Frames(chunk).data(), static_cast<int>(n) * kLen, kLen),
              kivo::kPipelinePushed);
    next += n;
    EXPECT_FALSE(p.Process()) << "passes run in the fixed mode only";
  }
  // No pass has run so far, so the flush carries the whole stream through both nodes.
  p.Flush();
  std::vector<float> expected = {3, 2};
  expected.insert(expected.end(), input.begin(), input.end());
  // Mirrored around the last frame, 23. Doubling follows the padding here as it does in the
  // pipeline.
  expected.insert(expected.end(), {22, 21});
  for (float& v : expected) v *= 2.0f;
  EXPECT_EQ(Drain(&p, "double"), Frames(expected));
}

TEST(PipelineTest, ResetStartsANewStream) {
  auto p = ThreeNodes(2, 1);
  const std::vector<float> input = Frames(Ramp(4));
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(p->PushInput(0, input.data(), 4 * kLen, kLen), kivo::kPipelinePushed) << round;
    // One pass before the flush leaves the stream partly processed, so the flush has to pick it up
    // in the middle.
    p->Process();
    p->Flush();
    EXPECT_EQ(Drain(p.get(), "sum3"), ThreeNodeOutput({3, 2, 1, 2, 3, 4, 3, 2})) << round;
    // The second round pushes the same frames and expects the same six sums. That works only if
    // the reset reopens the ended input and restores the leading padding; an old frame left in a
    // window would change the first sums.
    p->Reset();
  }
}

TEST(PipelineTest, StreamingAllocatesNothing) {
  auto p = ThreeNodes(2, 1, 16.0f);
  kivo::OutputStaging staging;
  staging.capacity = 8 * kLen;
  staging.data = std::make_unique<float[]>(static_cast<size_t>(staging.capacity));
  // Built before counting starts. The pushes in the round point straight into this vector, because
  // any allocation by the test itself would be counted as well.
  const std::vector<float> frames = Frames(Ramp(3));
  const auto round = [&] {
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(p->PushInput(0, frames.data() + i * kLen, kLen, kLen), kivo::kPipelinePushed);
      p->Process();
    }
    // Each round brings three frames and the staging takes up to eight, so one fetch keeps the
    // output from filling up.
    p->GetOutput("sum3", 0, &staging);
  };
  // One round outside the count, for whatever is set up on first use.
  round();
  kivo_test::AllocationCounter counter;
  for (int k = 0; k < 20; ++k) round();
  EXPECT_EQ(counter.stop(), 0u);
}

// The stream executor over the "vad" test stream: once started and its
// output shape asked for, pushes, passes and frame reads allocate nothing.
TEST(StreamExecutorAllocationTest, StreamingAllocatesNothing) {
  const char* task = "vad_model_stream_mobile";
  const std::string container = kivo_test::StreamModelContainer(task);
  KIVOEngine engine = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), task, 4), 0);
  KIVOExecutor e = nullptr;
  ASSERT_EQ(KIVOExecutorCreate(engine, &e, task), 0);
  ASSERT_EQ(KIVOExecutorStart(e), 0);
  int32_t dims[8], count = 0;
  ASSERT_EQ(KIVOGetOutputShape(e, 0, dims, &count), 0);
  // One hop for each of the 200 blocks run below; a higher block number would read past the end.
  const std::vector<float> audio = kivo_test::StreamAudio(200 * kivo_test::kStreamHop);
  float frame[kivo_test::kStreamOutputs];
  int frames = 0;
  const auto block = [&](int k) {
    ASSERT_EQ(KIVOExecutorSetInput(e, audio.data() + k * kivo_test::kStreamHop,
                                   kivo_test::kStreamHop, 0, 0),
              0);
    const int32_t forward = KIVOExecutorForward(e);
    ASSERT_TRUE(forward == 0 || forward == 440) << forward;
    int32_t status = 0;
    while ((status = KIVOGetOutput(e, 0, frame, kivo_test::kStreamOutputs)) == 0) ++frames;
    // The read loop stops at the first status other than 0. It has to be 434, the code for no
    // further frame, so that a real error does not pass for the end of the output.
    ASSERT_EQ(status, 434);
  };
  // The first windows warm the network's own buffers.
  for (int k = 0; k < 20; ++k) block(k);
  const int before = frames;
  kivo_test::AllocationCounter counter;
  for (int k = 20; k < 200; ++k) block(k);
  EXPECT_EQ(counter.stop(), 0u);
  // Without this the zero count would also hold for a stream that produced nothing: 180 counted
  // blocks have to yield more than 80 frames.
  EXPECT_GT(frames - before, 80);
  testing::internal::CaptureStderr();
  // The executor is freed before the engine it was created from.
  KIVOExecutorFree(e);
  KIVOEngineFree(engine);
  testing::internal::GetCapturedStderr();
}

}  // namespace
