// Mean and deviation per window and over a whole variable input, on the
// frames (1, 2, 3), (3, 4, 5), ... whose means are (2, 3, 4) and deviations
// (1, 1, 1).
#if defined(KIVO_STAT_POST_NODES)

#include "kivo_engine/src/pipeline/mean_std_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

// Frames number first .. first + count - 1 of the alternating stream.
void PushAlternating(MatrixBuff* buff, int count, int first = 0) {
  for (int k = first; k < first + count; ++k) {
    const float a[3] = {1, 2, 3};
    const float b[3] = {3, 4, 5};
    ASSERT_EQ(buff->buffer.PushFrame(k % 2 == 0 ? a : b, 3), 0);
  }
}

std::vector<float> Frame(const MatrixCircBuffer& ring, uint64_t k) {
  return std::vector<float>(ring.FrameAt(k), ring.FrameAt(k) + ring.FrameLength());
}

TEST(MeanStdNodeTest, FixedWindowsInEachMode) {
  const struct {
    int mode;
    std::vector<float> frame;
  } cases[] = {
      {0, {2, 3, 4}},
      {1, {1, 1, 1}},
      {2, {2, 3, 4, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    MeanStdNode node("stats", {{4, 3}}, c.mode);
    ASSERT_TRUE(node.usable());
    EXPECT_EQ(node.FrameShift(0), 4);
    EXPECT_EQ(node.OutputDims(0).feat_len_, static_cast<int>(c.frame.size()));
    MatrixBuff in, out;
    ASSERT_EQ(in.buffer.Grow(3, 16), 0);
    ASSERT_EQ(out.buffer.Grow(static_cast<int>(c.frame.size()), 1), 0);
    // A partial window waits.
    PushAlternating(&in, 3);
    EXPECT_FALSE(node.Process({&in}, {&out}, false));
    PushAlternating(&in, 1, 3);
    EXPECT_TRUE(node.Process({&in}, {&out}, false));
    EXPECT_TRUE(in.buffer.IsEmpty());
    ASSERT_EQ(out.buffer.Count(), 1u);
    EXPECT_EQ(Frame(out.buffer, 0), c.frame);

    // Two windows in a growing pass; the ring grows for the second.
    out.buffer.Reset();
    PushAlternating(&in, 8);
    EXPECT_TRUE(node.Process({&in}, {&out}, true));
    ASSERT_EQ(out.buffer.Count(), 2u);
    EXPECT_EQ(Frame(out.buffer, 1), c.frame);
  }
}

TEST(MeanStdNodeTest, AVariablePortAnswersOnceItsInputHasEnded) {
  MeanStdNode node("stats", {{-1, 3}, {2, 3}}, 1);
  ASSERT_TRUE(node.usable());
  EXPECT_EQ(node.FrameShift(0), 1);
  EXPECT_EQ(node.PadFrames(0), 0);
  MatrixBuff in0, out0, in1, out1;
  for (MatrixBuff* b : {&in0, &out0, &in1, &out1}) ASSERT_EQ(b->buffer.Grow(3, 8), 0);
  // Each pass folds what has arrived into the statistics and empties the ring.
  PushAlternating(&in0, 2);
  EXPECT_FALSE(node.Process({&in0, &in1}, {&out0, &out1}, false));
  EXPECT_TRUE(in0.buffer.IsEmpty());
  PushAlternating(&in0, 2);
  in0.input_end = true;
  EXPECT_TRUE(node.Process({&in0, &in1}, {&out0, &out1}, false));
  ASSERT_EQ(out0.buffer.Count(), 1u);
  EXPECT_EQ(Frame(out0.buffer, 0), (std::vector<float>{1, 1, 1}));
  EXPECT_TRUE(out1.buffer.IsEmpty());

  // An ended port that never received a frame has no statistics to give.
  EXPECT_EQ(node.Reset(), 0);
  MatrixBuff empty, out;
  ASSERT_EQ(empty.buffer.Grow(3, 8), 0);
  ASSERT_EQ(out.buffer.Grow(3, 8), 0);
  empty.input_end = true;
  EXPECT_FALSE(node.Process({&empty, &in1}, {&out, &out1}, true));
  EXPECT_TRUE(out.buffer.IsEmpty());
}

TEST(MeanStdNodeTest, OverflowAndRefusedShapes) {
  MeanStdNode node("stats", {{2, 3}}, 0);
  MatrixBuff in, out;
  ASSERT_EQ(in.buffer.Grow(3, 8), 0);
  ASSERT_EQ(out.buffer.Grow(3, 1), 0);
  PushAlternating(&in, 4);
  EXPECT_TRUE(node.Process({&in}, {&out}, false));
  kivo_test::LogCapture capture;
  EXPECT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(capture.Bodies(),
            std::vector<std::string>{"DEBUG: One frame over-written by node stats\n"});
  EXPECT_EQ(out.buffer.Count(), 1u);

  for (const std::vector<int>& shape :
       {std::vector<int>{0, 3}, std::vector<int>{4, 0}, std::vector<int>{-2, 3}}) {
    kivo_test::LogCapture refusal;
    MeanStdNode bad("bad", {shape}, 2);
    EXPECT_EQ(refusal.Bodies().size(), 1u);
    EXPECT_FALSE(bad.usable());
  }
}

}  // namespace
}  // namespace kivo

#endif  // KIVO_STAT_POST_NODES
