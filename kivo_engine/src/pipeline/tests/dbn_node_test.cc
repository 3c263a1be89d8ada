// The down-beat node over a scripted tracker: what it feeds the tracker,
// the (time, beat) frames it makes of the answers, the whole-input decoding
// of a variable input, and the set-ups it refuses.
#include "kivo_engine/src/pipeline/dbn_node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_down_beat_tracker.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

std::shared_ptr<BasicModel> ModelWith(const std::string& params) {
  // The submodel is named "model" here and looked up by that name below, where the result is
  // dereferenced without a check; the two names must stay equal.
  const std::string text = kivo_test::BuildModelPack(
      {{"model", {{"xml", kivo_test::ModelXml("BeatTrackingModel", "none", "beat", params)}}}});
  const ModelPack pack(text);
  auto model = std::make_shared<BasicModel>();
  EXPECT_EQ(model->Init(*pack.FindSubmodel("model")), 0);
  return model;
}

// Frame k: (99, k / 10 as beat activation, k / 100 as down-beat activation).
void PushActivations(MatrixBuff* buff, int first, int count) {
  for (int k = first; k < first + count; ++k) {
    // The 99 stands out from the activations, so it would show at once if the unused value reached
    // the tracker. Frame 1 is (99, 0.1, 0.01).
    const float frame[3] = {99.0f, k / 10.0f, k / 100.0f};
    ASSERT_EQ(buff->buffer.PushFrame(frame, 3), 0);
  }
}

// Copies the ring's frames from oldest to newest without consuming them, so the tests can still
// check the count afterwards.
std::vector<std::vector<float>> FramesOf(const MatrixCircBuffer& ring) {
  std::vector<std::vector<float>> frames;
  for (uint64_t k = 0; k < ring.Count(); ++k) {
    frames.emplace_back(ring.FrameAt(k), ring.FrameAt(k) + ring.FrameLength());
  }
  return frames;
}

TEST(DBNNodeTest, OnlineStepsOfTwoFramesGiveTimeAndBeat) {
  // Must come before the node, which asks for its tracker while it is being constructed; the count
  // of made trackers below relies on that.
  kivo_test::ScopedDownBeatTracker dbn;
  dbn.script->beats = {0, 1, 2};
  DBNNode node("dbn", ModelWith(""));
  ASSERT_TRUE(node.usable());
  ASSERT_EQ(dbn.script->made.size(), 1u);
  EXPECT_EQ(dbn.script->made[0].fps, 100.0f);
  EXPECT_EQ(dbn.script->made[0].beats_per_bar, std::vector<uint32_t>{4});
  EXPECT_EQ(node.InputFrames(0), 2);
  EXPECT_EQ(node.FrameShift(0), 2);

  // Both rounds feed six frames, enough for three steps, into an output ring of one frame. Without
  // growing, a pass takes a single step and leaves 6 - 2 = 4 frames; with growing, it takes all
  // three steps and enlarges the ring.
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow);
    dbn.script->steps.clear();
    // The second round expects times from 0.0 again, so the node's clock has to be set back here;
    // otherwise it would run on from the step of the first round.
    EXPECT_EQ(node.Reset(), 0);
    MatrixBuff in, out;
    ASSERT_EQ(in.buffer.Grow(3, 8), 0);
    ASSERT_EQ(out.buffer.Grow(2, 1), 0);
    PushActivations(&in, 0, 6);
    EXPECT_TRUE(node.Process({&in}, {&out}, grow));
    // Each step is stamped with the time of its first frame: at 100 frames per second, steps of
    // two frames start at 0.00, 0.02 and 0.04 s. The beats are the script's answers in order.
    const std::vector<std::vector<float>> all = {{0.0f, 0.0f}, {0.02f, 1.0f}, {0.04f, 2.0f}};
    if (grow) {
      EXPECT_EQ(FramesOf(out.buffer), all);
      EXPECT_TRUE(in.buffer.IsEmpty());
    } else {
      EXPECT_EQ(FramesOf(out.buffer), std::vector<std::vector<float>>{all[0]});
      EXPECT_EQ(in.buffer.Count(), 4u);
    }
    // Beat then down-beat activation of each frame; the first value unused.
    ASSERT_FALSE(dbn.script->steps.empty());
    // Two frames of two values are handed over as one flat row, frame by frame.
    EXPECT_EQ(dbn.script->steps[0], (std::vector<float>{0.0f, 0.0f, 0.1f, 0.01f}));
  }
  EXPECT_EQ(dbn.script->resets, 2);

  // A full output ring in a plain pass loses its oldest frame.
  MatrixBuff in, out;
  ASSERT_EQ(in.buffer.Grow(3, 8), 0);
  ASSERT_EQ(out.buffer.Grow(2, 1), 0);
  // A time of -1 is one the node's clock does not produce, so it marks the frame that has to
  // disappear.
  const float old[2] = {-1.0f, -1.0f};
  ASSERT_EQ(out.buffer.PushFrame(old, 2), 0);
  PushActivations(&in, 0, 2);
  kivo_test::LogCapture capture;
  EXPECT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(capture.Bodies(),
            std::vector<std::string>{"DEBUG: 1 frame(s) over-written by node dbn\n"});
  ASSERT_EQ(out.buffer.Count(), 1u);
  // Only the loss of the marker is checked. The clock was not reset after the last round, so the
  // new frame does not start at zero.
  EXPECT_NE(out.buffer.FrameAt(0)[0], -1.0f);
}

// Every tracker setting is given a value of its own and read back from the scripted tracker;
// dbn_in_shape is the node's own and sets the step to four frames.
TEST(DBNNodeTest, SettingsComeFromTheModelParameters) {
  kivo_test::ScopedDownBeatTracker dbn;
  DBNNode node("dbn", ModelWith("<fps>50</fps><beats_per_bar>3 4</beats_per_bar><min_bpm>60"
                                "</min_bpm><max_bpm>180</max_bpm><num_tempi>30</num_tempi>"
                                "<transition_lambda>90</transition_lambda><observation_lambda>8"
                                "</observation_lambda><threshold>0.3</threshold><correct>false"
                                "</correct><dbn_in_shape>4 3</dbn_in_shape>"));
  ASSERT_EQ(dbn.script->made.size(), 1u);
  const DbnSettings& s = dbn.script->made[0];
  EXPECT_EQ(s.fps, 50.0f);
  // The parameter is a list separated by spaces, so "3 4" allows bars of three and of four beats.
  EXPECT_EQ(s.beats_per_bar, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(s.min_bpm, 60.0f);
  EXPECT_EQ(s.max_bpm, 180.0f);
  EXPECT_EQ(s.num_tempi, 30u);
  EXPECT_EQ(s.transition_lambda, 90u);
  EXPECT_EQ(s.observation_lambda, 8u);
  EXPECT_EQ(s.threshold, 0.3f);
  EXPECT_FALSE(s.correct);
  EXPECT_EQ(node.InputFrames(0), 4);

  // Steps of 4 frames at 50 frames per second: 0.08 s apart.
  MatrixBuff in, out;
  ASSERT_EQ(in.buffer.Grow(3, 8), 0);
  ASSERT_EQ(out.buffer.Grow(2, 4), 0);
  PushActivations(&in, 0, 8);
  // The script holds no beats in this test, so only the number of frames and their times are
  // checked.
  EXPECT_TRUE(node.Process({&in}, {&out}, true));
  ASSERT_EQ(out.buffer.Count(), 2u);
  EXPECT_FLOAT_EQ(out.buffer.FrameAt(1)[0], 0.08f);
}

// With a variable input the tracker sees the activations once, as a whole. That takes both
// input_end and a pass that may grow the output; the calls below try each one alone first.
TEST(DBNNodeTest, AVariableInputIsDecodedWholeAtTheEnd) {
  kivo_test::ScopedDownBeatTracker dbn;
  // A flat list of (time, beat) pairs, which the node has to cut into frames of two: here three of
  // them.
  dbn.script->decoded = {0.5f, 1.0f, 1.0f, 2.0f, 1.5f, 3.0f};
  DBNNode node("dbn", {{-1, 3}}, {{1, 2}}, DbnSettings());
  ASSERT_TRUE(node.usable());
  EXPECT_EQ(node.FrameShift(0), -1);
  MatrixBuff in, out;
  ASSERT_EQ(in.buffer.Grow(3, 8), 0);
  ASSERT_EQ(out.buffer.Grow(2, 1), 0);
  PushActivations(&in, 0, 5);
  EXPECT_FALSE(node.Process({&in}, {&out}, false));
  EXPECT_FALSE(node.Process({&in}, {&out}, true));  // not ended: kept
  EXPECT_EQ(in.buffer.Count(), 5u);
  in.input_end = true;
  // The input has ended, but the number of decoded frames is not bound by the ring's one slot, so
  // a pass that may not grow it leaves the work undone.
  EXPECT_FALSE(node.Process({&in}, {&out}, false));
  EXPECT_TRUE(node.Process({&in}, {&out}, true));
  ASSERT_EQ(dbn.script->decodes.size(), 1u);
  // Five frames give ten values: beat and down-beat of each, with the unused first value left out.
  EXPECT_EQ(dbn.script->decodes[0].size(), 10u);
  EXPECT_EQ(FramesOf(out.buffer),
            (std::vector<std::vector<float>>{{0.5f, 1.0f}, {1.0f, 2.0f}, {1.5f, 3.0f}}));
  EXPECT_TRUE(in.buffer.IsEmpty());
  // The two ways of running do not mix: whole-input decoding takes no online step.
  EXPECT_TRUE(dbn.script->steps.empty());
}

TEST(DBNNodeTest, RefusedSetUpsAndAMissingTracker) {
  kivo_test::ScopedDownBeatTracker dbn;
  const struct {
    const char* params;
    const char* why;
  } cases[] = {
      {"<dbn_in_shape>2 4</dbn_in_shape>",
       "input frames must hold 3 values (unused, beat, down-beat)"},
      {"<dbn_in_shape>0 3</dbn_in_shape>",
       "input frames must hold 3 values (unused, beat, down-beat)"},
      {"<dbn_out_shape>1 3</dbn_out_shape>",
       "output frames must hold 2 values (time, beat number)"},
      {"<fps>0</fps>", "fps must be positive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const std::shared_ptr<BasicModel> model = ModelWith(c.params);
    // Opened after the model is loaded, so the refusal must be the only line the constructor
    // writes.
    kivo_test::LogCapture capture;
    DBNNode node("dbn", model);
    EXPECT_EQ(capture.Bodies(),
              std::vector<std::string>{"DBN node dbn refused: " + std::string(c.why) + "\n"});
    EXPECT_FALSE(node.usable());
  }
  // All four set-ups were turned down before a tracker was asked for, so the node checks its
  // shapes and frame rate first.
  EXPECT_TRUE(dbn.script->made.empty());

  // Settings the built-in tracker refuses leave the node without one: it
  // never runs.
  SetTestDownBeatTrackerFactory(nullptr);
  kivo_test::LogCapture refused;
  DBNNode bare("dbn", ModelWith("<min_bpm>300</min_bpm>"));
  EXPECT_EQ(refused.Take().size(), 1u);
  EXPECT_FALSE(bare.usable());
  MatrixBuff in, out;
  ASSERT_EQ(in.buffer.Grow(3, 8), 0);
  ASSERT_EQ(out.buffer.Grow(2, 4), 0);
  // Four frames would be enough for two steps, so the false below comes from the missing tracker
  // and not from a lack of input.
  PushActivations(&in, 0, 4);
  EXPECT_FALSE(bare.Process({&in}, {&out}, true));
  // Reset must also cope with having no tracker to pass the call on to.
  EXPECT_EQ(bare.Reset(), 0);
}

}  // namespace
}  // namespace kivo
