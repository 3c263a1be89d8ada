#include "kivo_engine/src/pipeline/base_node.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exposes the gather and scatter of one input and one output port.
class PortNode : public kivo::BaseNode {
 public:
  PortNode(std::vector<int> in, std::vector<int> out) : kivo::BaseNode("ports") {
    in_dims_.push_back(kivo::NodeDims(in));
    out_dims_.push_back(kivo::NodeDims(out));
    frame_shifts_.push_back(1);
    pad_frames_.push_back(0);
    pad_types_.push_back(2);
    AllocateInputData();
  }
  bool Process(const std::vector<kivo::MatrixBuff*>&, const std::vector<kivo::MatrixBuff*>&,
               bool) override {
    return false;
  }
  int Reset() override { return 0; }

  const std::vector<float>& Gather(const kivo::MatrixCircBuffer& ring) {
    GatherInput(0, ring);
    return in_data_[0];
  }
  void Scatter(kivo::MatrixCircBuffer* ring, const std::vector<float>& data) {
    ScatterOutput(0, ring, data);
  }
};

// A ring of frame length 2 holding frames {v, -v} for v = 1 .. n.
void Fill(kivo::MatrixCircBuffer* ring, int n) {
  ASSERT_EQ(ring->Grow(2, 32), 0);
  for (int v = 1; v <= n; ++v) {
    const float frame[2] = {static_cast<float>(v), static_cast<float>(-v)};
    ASSERT_EQ(ring->PushFrame(frame, 2), 0);
  }
}

TEST(BaseNodeTest, GatherTakesAWindowOrAWholeMultipleOfTheVariableCount) {
  struct Case {
    std::vector<int> dims;
    int held;
    std::vector<float> gathered;
  };
  const Case cases[] = {
      {{3, 2}, 5, {1, -1, 2, -2, 3, -3}},             // fixed: the oldest three
      {{-1, 2}, 3, {1, -1, 2, -2, 3, -3}},            // variable: all held
      {{-1, 2}, 0, {0, 0}},                           // nothing held: one zero frame
      {{1, -2, 2}, 5, {1, -1, 2, -2, 3, -3, 4, -4}},  // pairs: the fifth waits
      {{-3, 2}, 2, {1, -1, 2, -2, 0, 0}},             // fewer than one block: zero-padded
  };
  for (const Case& c : cases) {
    PortNode node(c.dims, {1, 2});
    kivo::MatrixCircBuffer ring;
    Fill(&ring, c.held);
    EXPECT_EQ(node.Gather(ring), c.gathered) << c.dims[0] << " " << c.held;
    EXPECT_EQ(ring.Count(), static_cast<uint64_t>(c.held)) << "gathering consumes nothing";
  }
}

TEST(BaseNodeTest, ScatterWritesWholeFramesOnly) {
  PortNode node({1, 2}, {1, 2});
  kivo::MatrixCircBuffer ring;
  ASSERT_EQ(ring.Grow(2, 2), 0);
  node.Scatter(&ring, {1, 2, 3});  // the odd value is not a frame
  ASSERT_EQ(ring.Count(), 1u);
  EXPECT_EQ(ring.FrameAt(0)[1], 2.0f);
  node.Scatter(&ring, {5, 6, 7, 8});  // one fits, one is lost
  ASSERT_EQ(ring.Count(), 2u);
  EXPECT_EQ(ring.FrameAt(1)[0], 5.0f);
}

}  // namespace
