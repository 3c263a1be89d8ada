// The audio-event condensation: the maxima of the last classes per window,
// class 43 joining event 4, maxima running on over a variable input, and
// class counts that would index past the events refused.
#if defined(KIVO_STAT_POST_NODES)

#include "kivo_engine/src/pipeline/aed_post_node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

// Loads a one-submodel pack whose parameters are the given XML, so that each test names only what
// differs from the defaults. It checks with EXPECT because an ASSERT returns void and cannot stand
// in a function that returns a value.
std::shared_ptr<BasicModel> ModelWith(const std::string& params) {
  const std::string text = kivo_test::BuildModelPack(
      {{"model", {{"xml", kivo_test::ModelXml("AedModel", "none", "aed", params)}}}});
  const ModelPack pack(text);
  auto model = std::make_shared<BasicModel>();
  EXPECT_EQ(model->Init(*pack.FindSubmodel("model")), 0);
  return model;
}

// A frame of 533 scores of -1 (which the zeroed maxima never take), with
// the given classes set.
void PushScores(MatrixBuff* buff, const std::vector<std::pair<int, float>>& scores) {
  std::vector<float> frame(533, -1.0f);
  for (const auto& s : scores) frame[static_cast<size_t>(s.first)] = s.second;
  // A failed ASSERT leaves this helper only; the calling test runs on with the ring one frame
  // short.
  ASSERT_EQ(buff->buffer.PushFrame(frame.data(), 533), 0);
}

std::vector<float> Frame(const MatrixCircBuffer& ring, uint64_t k) {
  return std::vector<float>(ring.FrameAt(k), ring.FrameAt(k) + ring.FrameLength());
}

// The six events are the last six of 533 classes, so class c lands in event c - 527: 527 is event
// 0 and 532 is event 5.
TEST(AEDPostNodeTest, WindowMaximaOfTheEventClasses) {
  AEDPostNode node("aed", ModelWith(""));
  ASSERT_TRUE(node.usable());
  EXPECT_EQ(node.InputFrames(0), 4);
  EXPECT_EQ(node.OutputDims(0).feat_len_, 6);
  MatrixBuff in, out;
  ASSERT_EQ(in.buffer.Grow(533, 8), 0);
  ASSERT_EQ(out.buffer.Grow(6, 1), 0);
  PushScores(&in, {{529, 0.1f}, {531, 0.3f}});
  PushScores(&in, {{529, 0.7f}, {43, 0.9f}});
  PushScores(&in, {{529, 0.2f}, {532, 0.6f}});
  // Three frames fall short of the window of four, so no output frame is made until the next push
  // completes it.
  EXPECT_FALSE(node.Process({&in}, {&out}, false));
  PushScores(&in, {{529, 0.3f}, {527, 0.4f}});
  EXPECT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_TRUE(in.buffer.IsEmpty());
  ASSERT_EQ(out.buffer.Count(), 1u);
  // Class 529 peaks at 0.7 in the second frame and fills event 2. Class 43 with 0.9 beats class
  // 531 with 0.3, since both feed event 4. Events 1 and 3 saw only -1 and stay at zero.
  EXPECT_EQ(Frame(out.buffer, 0), (std::vector<float>{0.4f, 0, 0.7f, 0, 0.9f, 0.6f}));

  // The next window starts from zero maxima; the full ring loses its frame.
  for (int k = 0; k < 4; ++k) PushScores(&in, {{528, 0.5f}});
  // The output ring has room for one frame and still holds the first window's, so this pass must
  // drop it and log that once.
  kivo_test::LogCapture capture;
  EXPECT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(capture.Bodies(),
            std::vector<std::string>{"DEBUG: One frame over-written from node aed\n"});
  EXPECT_EQ(Frame(out.buffer, 0), (std::vector<float>{0, 0.5f, 0, 0, 0, 0}));
}

TEST(AEDPostNodeTest, AVariableInputRunsOnUntilItEnds) {
  // A count of -1 makes the input variable: there is no fixed window to complete, and only
  // input_end closes the run of maxima.
  AEDPostNode node("aed", {{1, -1, 533}}, {{1, 6}}, 0);
  ASSERT_TRUE(node.usable());
  EXPECT_EQ(node.FrameShift(0), -1);
  MatrixBuff in, out;
  ASSERT_EQ(in.buffer.Grow(533, 8), 0);
  ASSERT_EQ(out.buffer.Grow(6, 1), 0);
  PushScores(&in, {{530, 0.8f}});
  EXPECT_FALSE(node.Process({&in}, {&out}, false));
  // False here means no output yet, not that nothing was done: the frame is already consumed and
  // lives on in the maxima.
  EXPECT_TRUE(in.buffer.IsEmpty());
  PushScores(&in, {{530, 0.2f}, {532, 0.1f}});
  in.input_end = true;
  EXPECT_TRUE(node.Process({&in}, {&out}, true));
  // Event 3 (class 530) keeps the 0.8 of the first pass over the later 0.2, and event 5 (class
  // 532) takes its 0.1 from the last one.
  EXPECT_EQ(Frame(out.buffer, 0), (std::vector<float>{0, 0, 0, 0.8f, 0, 0.1f}));
  EXPECT_EQ(node.Reset(), 0);
}

TEST(AEDPostNodeTest, ClassCountsOutsideTheEventsAreRefused) {
  const struct {
    const char* params;
    bool usable;
  } cases[] = {
      {"<class_num>534</class_num>", false},
      {"<class_num>44</class_num>", false},
      {"<class_num>45</class_num>", true},
      {"<class_num>540</class_num><real_class_num>13</real_class_num>", true},
      {"<real_class_num>4</real_class_num>", false},
      {"<inference_chunk_num>0</inference_chunk_num>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const std::shared_ptr<BasicModel> model = ModelWith(c.params);
    // Starts after the model is loaded, so only the constructor's lines count: one for a refusal,
    // none for an accepted node.
    kivo_test::LogCapture capture;
    AEDPostNode node("aed", model);
    EXPECT_EQ(node.usable(), c.usable);
    EXPECT_EQ(capture.Bodies().size(), c.usable ? 0u : 1u);
    if (c.usable) continue;
    MatrixBuff in, out;
    ASSERT_EQ(in.buffer.Grow(node.InputDims(0).feat_len_, 8), 0);
    ASSERT_EQ(out.buffer.Grow(6, 2), 0);
    EXPECT_FALSE(node.Process({&in}, {&out}, true));
  }
}

}  // namespace
}  // namespace kivo

#endif  // KIVO_STAT_POST_NODES
