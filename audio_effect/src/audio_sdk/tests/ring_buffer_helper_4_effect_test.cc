/*
 * Sends ramps of known values through a RingBufferHelper4Effect and checks how many samples come
 * back, in which order and on which channel. Plain use keeps samples in two groups, unprocessed
 * and processed, each with its own push, pop and size. Locked use turns them into one stream cut
 * into frames: streamUntilFrame exchanges samples until a frame is full, the caller works on that
 * frame in place, and startNextFrame must come before streaming goes on. The last tests cover
 * buses that are refused and a block large enough to be logged.
 */
#include "audio_effect/src/audio_sdk/ring_buffer_helper_4_effect.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using kivotest::PrintLogCapture;
using ostrel::Bus;

// Both channels count upwards, left from start and right from -start: a start of 100 gives left
// 100, 101 and right -100, -99. A sample's value thus tells its channel and position.
struct StereoBlock {
  explicit StereoBlock(int n, float start) : left(n), right(n) {
    std::iota(left.begin(), left.end(), start);
    std::iota(right.begin(), right.end(), -start);
  }
  // The bus views this block's own vectors, so the block must outlive it, and a pop into the bus
  // can be read from left and right.
  Bus bus(const char* name) {
    float* channels[] = {left.data(), right.data()};
    return Bus(name, channels, 2, static_cast<int>(left.size()));
  }
  std::vector<float> left, right;
};

TEST(RingBufferHelper4Effect, TwoBusesStayInStep) {
  RingBufferHelper4Effect helper;
  StereoBlock master(8, 100.0f), reference(8, 500.0f);
  std::vector<Bus> in{master.bus("master"), reference.bus("reference")};
  // Sizes and results count samples per channel of one bus, not the sum over buses: two buses of 8
  // give 8.
  EXPECT_EQ(helper.pushUnprocessed(in), 8);
  EXPECT_EQ(helper.getUnprocessedSize(), 8);
  EXPECT_EQ(helper.getProcessedSize(), 0);

  StereoBlock out0(5, 0.0f), out1(5, 0.0f);
  std::vector<Bus> frames{out0.bus("temp"), out1.bus("temp")};
  EXPECT_EQ(helper.popUnprocessed(frames), 5);
  EXPECT_EQ(out0.left[4], 104.0f);
  EXPECT_EQ(out0.right[4], -96.0f);
  EXPECT_EQ(out1.left[0], 500.0f);
  EXPECT_EQ(out1.right[4], -496.0f);
  EXPECT_EQ(helper.getUnprocessedSize(), 3);

  // Three left: a pop of five leaves the buses as they are.
  EXPECT_EQ(helper.popUnprocessed(frames), 0);
  // Still the first sample of the earlier pop; a partial pop would have written 105 here.
  EXPECT_EQ(out0.left[0], 100.0f);

  helper.clearAll();
  EXPECT_EQ(helper.getUnprocessedSize(), 0);
}

// Processed samples, pushed or padded, come back ahead of the samples still
// waiting to be processed, in order, whatever was pushed first.
TEST(RingBufferHelper4Effect, ProcessedSamplesComeBackAheadOfUnprocessedOnes) {
  RingBufferHelper4Effect helper;
  StereoBlock waiting(4, 10.0f), done(2, 1.0f);
  std::vector<Bus> in{waiting.bus("master")};
  std::vector<Bus> processed{done.bus("master")};
  helper.pushUnprocessed(in);
  EXPECT_EQ(helper.pushProcessed(processed), 2);
  StereoBlock silence(1, 0.0f);
  std::vector<Bus> one{silence.bus("master")};
  helper.pushProcessed(one);
  // Two pushed samples and one of silence; the four waiting ones are counted apart.
  EXPECT_EQ(helper.getProcessedSize(), 3);
  EXPECT_EQ(helper.getUnprocessedSize(), 4);

  StereoBlock out(3, 0.0f), rest(4, 0.0f);
  std::vector<Bus> three{out.bus("temp")};
  std::vector<Bus> four{rest.bus("temp")};
  EXPECT_EQ(helper.popProcessed(three), 3);
  EXPECT_EQ(out.left, (std::vector<float>{1, 2, 0}));
  EXPECT_EQ(out.right, (std::vector<float>{-1, 0, 0}));
  EXPECT_EQ(helper.popUnprocessed(four), 4);
  EXPECT_EQ(rest.left, (std::vector<float>{10, 11, 12, 13}));
  EXPECT_EQ(helper.getUnprocessedSize() + helper.getProcessedSize(), 0);
}

// Locked to a frame of 4: every sample taken in hands one back, silence for
// the first three, then the worked-on frame; a full frame stops the stream
// until it is worked on. The other operations see the stream in order.
TEST(RingBufferHelper4Effect, LockedStreamHandsBackFramesAndUnlocksInOrder) {
  RingBufferHelper4Effect helper;
  helper.lockToFrames(4);
  EXPECT_EQ(helper.lockedFrameLength(), 4u);
  // Locking puts in 4 - 1 = 3 samples of silence before any input arrives, which is the delay of
  // the locked stream.
  EXPECT_EQ(helper.getProcessedSize(), 3);
  EXPECT_EQ(helper.getUnprocessedSize(), 0);

  StereoBlock frame_memory(0, 0.0f);
  std::vector<Bus> frames{frame_memory.bus("temp")};
  // Called once, before any samples arrive: it points the empty bus at the helper's frame, so the
  // samples streamed later are seen through it.
  helper.viewFrames(frames, 4);
  StereoBlock block(6, 1.0f);  // left 1..6, right -1..4
  std::vector<Bus> buses{block.bus("master")};
  // The result is the position reached in the block, not the number of samples moved: this call
  // stops at 4, and the one that starts at 4 ends at 6.
  EXPECT_EQ(helper.streamUntilFrame(buses, 0), 4u);
  ASSERT_TRUE(helper.frameIsFull());
  auto left = frames[0].audio_buffer->getChannel(0);
  EXPECT_EQ(left[3], 4.0f);
  for (int i = 0; i < 4; ++i) left[i] *= 10.0f;
  // The sample at position 3 filled the frame, so its output had to wait for the work on that
  // frame. This call writes it there, the 10 in the result below.
  helper.startNextFrame(buses, 3);
  EXPECT_EQ(helper.streamUntilFrame(buses, 4), 6u);
  EXPECT_FALSE(helper.frameIsFull());
  EXPECT_EQ(block.left, (std::vector<float>{0, 0, 0, 10, 20, 30}));
  EXPECT_EQ(block.right, (std::vector<float>{0, 0, 0, -1, 0, 1}));
  // Of the worked-on 10, 20, 30, 40 only 40 is left, while 5 and 6 wait for a full frame. Together
  // that is again the 3 samples of delay.
  EXPECT_EQ(helper.getProcessedSize(), 1);
  EXPECT_EQ(helper.getUnprocessedSize(), 2);

  // Unlocked by a plain pop: the processed 40, then the waiting 5 and 6.
  StereoBlock out(1, 0.0f), rest(2, 0.0f);
  std::vector<Bus> one{out.bus("temp")};
  std::vector<Bus> two{rest.bus("temp")};
  EXPECT_EQ(helper.popProcessed(one), 1);
  EXPECT_EQ(helper.lockedFrameLength(), 0u);
  EXPECT_EQ(out.left[0], 40.0f);
  EXPECT_EQ(out.right[0], 2.0f);
  EXPECT_EQ(helper.popUnprocessed(two), 2);
  EXPECT_EQ(rest.left, (std::vector<float>{5, 6}));
  EXPECT_EQ(rest.right, (std::vector<float>{3, 4}));
}

TEST(RingBufferHelper4Effect, RefusesWhatTheRingsCannotCarry) {
  RingBufferHelper4Effect helper;
  std::vector<float> a(4), b(4), c(4);
  float* three[] = {a.data(), b.data(), c.data()};
  std::vector<Bus> surround{Bus("master", three, 3, 4)};
  // A bus with three channels is refused as a whole, and nothing of it is stored.
  EXPECT_EQ(helper.pushUnprocessed(surround), RingBufferHelper4Effect::kRefused);
  EXPECT_EQ(helper.getUnprocessedSize(), 0);

  std::vector<Bus> no_view(1);
  EXPECT_EQ(helper.pushProcessed(no_view), RingBufferHelper4Effect::kRefused);

  // More buses at pop than rings were ever made for.
  StereoBlock block(4, 1.0f);
  std::vector<Bus> one{block.bus("master")};
  helper.pushProcessed(one);
  std::vector<Bus> two{block.bus("master"), block.bus("reference")};
  EXPECT_EQ(helper.popProcessed(two), RingBufferHelper4Effect::kRefused);
  // The refused pop took nothing out, not even for the first bus, which does have samples.
  EXPECT_EQ(helper.getProcessedSize(), 4);
}

TEST(RingBufferHelper4Effect, OversizedBlockIsCappedWithMessage) {
  PrintLogCapture log;
  RingBufferHelper4Effect helper;
  std::vector<float> big(40000, 0.5f);
  float* channels[] = {big.data()};
  std::vector<Bus> buses{Bus("master", channels, 1, 40000)};
  // The 65536 named in the message is above 40000, so this block is still carried whole.
  EXPECT_EQ(helper.pushUnprocessed(buses), 40000);
  EXPECT_EQ(helper.getUnprocessedSize(), 40000);
  // Stops the test here if nothing was logged, because the checks below read the first line.
  ASSERT_FALSE(PrintLogCapture::Lines().empty());
  EXPECT_EQ(PrintLogCapture::Lines()[0].level, 6);
  EXPECT_EQ(PrintLogCapture::Lines()[0].text, "input block is too large, use the max size 65536 ");
}

}  // namespace
