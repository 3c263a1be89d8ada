/*
 * Drives the render buffer through Insert, which moves the write cursor of the downsampled ring,
 * and PrepareCaptureProcessing, which moves the read cursor when a frame waits. Equal cursors mean
 * that nothing is waiting. The tests check the returned status against both cursors for a reader
 * with nothing to read, a writer that catches up with the reader and a reader that lags for whole
 * windows. The last one checks the settings that the constructors reject.
 */
#include "kivo_engine/src/audio/aec/tde_render_buffer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "kivo_engine/src/audio/aec/tde_delay_controller.h"

namespace kivo {
namespace {

TEST(TdeRenderBuffer, CaptureWithoutWaitingRenderIsAnUnderrunThatMovesNothing) {
  TdeRenderBuffer buffer(AecConfig(), 16000);
  EXPECT_EQ(buffer.downsampled_render().size, 4000);
  EXPECT_EQ(buffer.PrepareCaptureProcessing(), TdeRenderBuffer::kRenderUnderrun);
  EXPECT_EQ(buffer.downsampled_render().read, 0);
  EXPECT_EQ(buffer.downsampled_render().write, 0);

  const std::vector<float> frame(160, 500.f);
  EXPECT_EQ(buffer.Insert(frame), TdeRenderBuffer::kOk);
  // The writer runs downwards through the ring: a frame of 160 samples takes 40 places, so write
  // wraps from 0 to 4000 - 40 = 3960.
  EXPECT_EQ(buffer.downsampled_render().write, 3960);
  EXPECT_EQ(buffer.PrepareCaptureProcessing(), TdeRenderBuffer::kOk);
  EXPECT_EQ(buffer.downsampled_render().read, 3960);
  EXPECT_EQ(buffer.PrepareCaptureProcessing(), TdeRenderBuffer::kRenderUnderrun);
  EXPECT_EQ(buffer.downsampled_render().read, 3960);
}

TEST(TdeRenderBuffer, AFullRingOfUnreadRenderIsAnOverrunThatEmptiesTheHistory) {
  TdeRenderBuffer buffer(AecConfig(), 48000);
  const std::vector<float> frame(480, 500.f);
  for (int i = 0; i < 99; ++i) ASSERT_EQ(buffer.Insert(frame), TdeRenderBuffer::kOk) << i;
  // Ninety-nine unread frames fit. The hundredth would bring write round to read, and equal
  // cursors already stand for an empty ring.
  EXPECT_EQ(buffer.Insert(frame), TdeRenderBuffer::kRenderOverrun);
  const DownsampledRenderBuffer& h = buffer.downsampled_render();
  EXPECT_EQ(h.read, h.write);
  EXPECT_EQ(buffer.PrepareCaptureProcessing(), TdeRenderBuffer::kRenderUnderrun);
}

TEST(TdeRenderBuffer, ExcessRenderIsJudgedOverWholeWindowsOf21Frames) {
  TdeRenderBuffer buffer(AecConfig(), 16000);
  const std::vector<float> frame(160, 500.f);
  // 20 sub-blocks ahead of the reader, kept there: one in, one out per frame.
  for (int i = 0; i < 20; ++i) buffer.Insert(frame);
  std::vector<int> answers;
  for (int call = 1; call <= 42; ++call) {
    buffer.Insert(frame);
    answers.push_back(buffer.PrepareCaptureProcessing());
  }
  // The first window starts from a lowest level of 0 and so never reports;
  // the second finds the reader more than 8 behind throughout.
  for (int call = 1; call < 42; ++call) EXPECT_EQ(answers[call - 1], TdeRenderBuffer::kOk) << call;
  EXPECT_EQ(answers[41], TdeRenderBuffer::kExcessRender);
  // Reporting the excess also drops the backlog: read jumps to write instead of staying 20 frames
  // behind.
  EXPECT_EQ(buffer.downsampled_render().read, buffer.downsampled_render().write);
}

TEST(TdeRenderBuffer, BalancedStreamsNeverReportExcessRender) {
  TdeRenderBuffer buffer(AecConfig(), 16000);
  const std::vector<float> frame(160, 500.f);
  // 7 ahead, 8 when the next frame is in: still allowed.
  for (int i = 0; i < 7; ++i) buffer.Insert(frame);
  // 200 calls run past the end of nine windows of 21 (189 calls), so the verdict is reached
  // several times.
  for (int call = 0; call < 200; ++call) {
    buffer.Insert(frame);
    ASSERT_EQ(buffer.PrepareCaptureProcessing(), TdeRenderBuffer::kOk) << call;
  }
}

TEST(TdeRenderBuffer, SettingsNoStageCouldRunAreRefusedAtCreation) {
  AecConfig no_history;
  no_history.render_buffer_factor = 0;
  EXPECT_THROW(TdeRenderBuffer(no_history, 16000), std::invalid_argument);
  EXPECT_THROW(TdeDelayController(no_history, 16000), std::invalid_argument);
  // Frames here hold rate / 100 samples, which integer division makes 0 at 99 Hz.
  for (int rate : {0, 99, -16000, 400000}) {
    EXPECT_THROW(TdeRenderBuffer(AecConfig(), rate), std::invalid_argument) << rate;
    EXPECT_THROW(TdeDelayController(AecConfig(), rate), std::invalid_argument) << rate;
  }
}

}  // namespace
}  // namespace kivo
