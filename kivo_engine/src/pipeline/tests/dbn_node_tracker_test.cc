// The down-beat node over the built-in tracker: the (time, beat) frames of a
// stream of activations are those of the tracker run directly.
#include <gtest/gtest.h>

#include <vector>

#include "kivo_engine/src/audio/down_beat_tracking_dbn.h"
#include "kivo_engine/src/pipeline/dbn_node.h"

namespace kivo {
namespace {

// 120 BPM in 4/4 at 100 fps: a beat every 50 frames, every fourth a
// down-beat; frames of (unused, beat, down-beat).
std::vector<float> Activations(size_t frames) {
  std::vector<float> o(3 * frames, 0.01f);
  // The beats fall on frames 20, 70, 120 and so on. Beat k = 0 at frame 20 sets slot 2, the
  // down-beat; k = 1 at frame 70 sets slot 1, a plain beat; k = 4 at frame 220 is a down-beat
  // again.
  for (size_t k = 0, f = 20; f < frames; ++k, f += 50) o[3 * f + (k % 4 == 0 ? 2 : 1)] = 0.9f;
  return o;
}

// Drops the unused first value of each frame, which gives the layout the tracker takes when it is
// called directly.
std::vector<float> Pairs(const std::vector<float>& frames) {
  std::vector<float> pairs;
  for (size_t f = 0; f < frames.size() / 3; ++f) {
    pairs.push_back(frames[3 * f + 1]);
    pairs.push_back(frames[3 * f + 2]);
  }
  return pairs;
}

// Copies the (time, beat) frames into one flat list; the ring itself is left as it was.
std::vector<float> Drain(MatrixBuff& out) {
  std::vector<float> all;
  for (uint64_t k = 0; k < out.buffer.Count(); ++k) {
    all.insert(all.end(), out.buffer.FrameAt(k), out.buffer.FrameAt(k) + 2);
  }
  return all;
}

TEST(DBNNodeTrackerTest, StepsMatchTheTrackerRunDirectly) {
  const size_t frames = 600;
  const std::vector<float> act = Activations(frames);
  const std::vector<float> pairs = Pairs(act);
  DBNNode node("dbn", {{2, 3}}, {{1, 2}}, DbnSettings());
  ASSERT_TRUE(node.usable());
  // These arguments spell out what DbnSettings() gives the node. If the defaults change, they must
  // change here too, or the two trackers will differ.
  DownBeatTrackingDbn direct({4}, 100.0f, 55.0f, 215.0f, 60, 100, 16, 0.05f, true);

  MatrixBuff in, out;
  ASSERT_EQ(in.buffer.Grow(3, static_cast<uint64_t>(frames)), 0);
  ASSERT_EQ(out.buffer.Grow(2, static_cast<uint64_t>(frames)), 0);
  for (size_t f = 0; f < frames; ++f) ASSERT_EQ(in.buffer.PushFrame(act.data() + 3 * f, 3), 0);
  EXPECT_TRUE(node.Process({&in}, {&out}, true));
  const std::vector<float> got = Drain(out);
  // 600 frames make 300 steps with two values each, which happens to be 600 again.
  ASSERT_EQ(got.size(), frames);  // one (time, beat) frame per 2-frame step

  int beats = 0;
  for (size_t step = 0; step < frames / 2; ++step) {
    // Step s covers frames 2s and 2s + 1, so its four values start at 4s in the pairs. The direct
    // tracker keeps state, so the steps must run in order.
    const int expect = direct.Process(kivocore::span<const float>(pairs.data() + 4 * step, 4));
    EXPECT_FLOAT_EQ(got[2 * step], static_cast<float>(2 * step) / 100.0f);
    ASSERT_EQ(got[2 * step + 1], static_cast<float>(expect)) << "step " << step;
    beats += expect != 0;
  }
  // The stream holds 12 beats (frames 20 to 570). The bound keeps the test from passing on two
  // trackers that both stay silent, and leaves room for the first beats to be missed.
  EXPECT_GE(beats, 8);
}

TEST(DBNNodeTrackerTest, AVariableInputMatchesDecode) {
  const size_t frames = 600;
  const std::vector<float> act = Activations(frames);
  DBNNode node("dbn", {{-1, 3}}, {{1, 2}}, DbnSettings());
  ASSERT_TRUE(node.usable());
  DownBeatTrackingDbn direct({4}, 100.0f, 55.0f, 215.0f, 60, 100, 16, 0.05f, true);
  const std::vector<float> expect = direct.Decode(Pairs(act), 0);
  // Ten of the 12 beats must be found, so that the comparison below is not one of empty lists.
  ASSERT_GE(expect.size() / 2, 10u);

  MatrixBuff in, out;
  ASSERT_EQ(in.buffer.Grow(3, static_cast<uint64_t>(frames)), 0);
  ASSERT_EQ(out.buffer.Grow(2, 64), 0);
  for (size_t f = 0; f < frames; ++f) ASSERT_EQ(in.buffer.PushFrame(act.data() + 3 * f, 3), 0);
  in.input_end = true;
  EXPECT_TRUE(node.Process({&in}, {&out}, true));
  EXPECT_EQ(Drain(out), expect);
}

}  // namespace
}  // namespace kivo
