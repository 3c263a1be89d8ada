/*
 * Feeds the streaming reducer in blocks and checks when points appear, that their values match a
 * reduction in one go, and which status a refused call gives. Finished points are drained with
 * take, and finish is called after the last block to close a partly filled point. Statuses are
 * compared as plain numbers, so a changed constant fails here.
 */
#include "audio_effect/src/utils/streaming_waveform_reducer.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio_effect/src/utils/waveform_reducer.h"

namespace {

using ostrel::StreamingWaveformReducer;

TEST(StreamingWaveformReducerTest, FirstPointOf100FramesFinishesInTheFourthBlockOf30) {
  StreamingWaveformReducer reducer(1, 1000, 10.0f, false);
  const std::vector<float> block(30, 0.25f);
  const float* one[] = {block.data()};
  EXPECT_EQ(reducer.push(one, 30), 0);
  EXPECT_EQ(reducer.push(one, 30), 0);
  EXPECT_EQ(reducer.push(one, 30), 0);
  // The first three blocks bring 90 frames; the fourth reaches 120, which closes the point at 100
  // and leaves 20 frames in the next.
  EXPECT_EQ(reducer.push(one, 30), 1);
  float point = 0;
  EXPECT_EQ(reducer.take({&point, 1}), 1u);
  EXPECT_EQ(point, 0.25f);
  // A point is handed out once; after that there is nothing left to take.
  EXPECT_EQ(reducer.take({&point, 1}), 0u);
}

TEST(StreamingWaveformReducerTest, BlocksGiveTheSamePointsAsOneReduction) {
  std::vector<float> left(1000), right(1000);
  for (int i = 0; i < 1000; ++i) {
    // Left runs from 0 to 1 and right from 0 down to -1, so the result is right only if magnitudes
    // are taken before the channels are averaged.
    left[i] = static_cast<float>((i * 37) % 101) / 100.0f;
    right[i] = -static_cast<float>((i * 53) % 89) / 88.0f;
  }
  for (bool mean : {false, true}) {
    StreamingWaveformReducer reducer(2, 1000, 8.0f, mean);
    // The step is 125 frames, so blocks of 64 put boundaries inside blocks. The last block has
    // just 40 frames.
    for (int at = 0; at < 1000; at += 64) {
      const float* block[] = {left.data() + at, right.data() + at};
      ASSERT_GE(reducer.push(block, std::min(64, 1000 - at)), 0);
    }
    // The eighth point already closed at frame 1000 in the last push, so finish adds none.
    ASSERT_EQ(reducer.finish(), 8u);
    std::vector<float> streamed(8);
    EXPECT_EQ(reducer.take(streamed), 8u);
    // Frames reduce across channels by the mean, as the streaming form does.
    const uint8_t flags = ostrel::WaveformReducer::kChannelMean |
                          (mean ? ostrel::WaveformReducer::kTimeMean : 0);
    const float* channels[] = {left.data(), right.data()};
    const auto whole = ostrel::WaveformReducer(2, flags).reducePlanar(channels, 1000, 8);
    // The tolerance leaves room for the two forms to round their sums differently.
    for (int p = 0; p < 8; ++p) EXPECT_NEAR(streamed[p], whole.first[p], 1e-5f) << p;
  }
}

TEST(StreamingWaveformReducerTest, StatusesAndReset) {
  const std::vector<float> block(10, 1.0f);
  const float* one[] = {block.data()};
  EXPECT_EQ(StreamingWaveformReducer(1, 100, 10.0f, true).push({nullptr, 0}, 10), -2);
  EXPECT_EQ(StreamingWaveformReducer(1, 100, 10.0f, true).push(one, 0), -2);
  EXPECT_EQ(StreamingWaveformReducer(0, 100, 10.0f, true).push(one, 10), -1);
  // 200 points from 100 frames would be half a frame each, and 0 points make the step infinite;
  // both are refused.
  EXPECT_EQ(StreamingWaveformReducer(1, 100, 200.0f, true).push(one, 10), -4);
  EXPECT_EQ(StreamingWaveformReducer(1, 100, 0.0f, true).push(one, 10), -4);

  StreamingWaveformReducer reducer(1, 100, 10.0f, true);
  EXPECT_EQ(reducer.push(one, 10), 1);
  EXPECT_EQ(reducer.finish(), 1u);  // nothing went into the open point
  reducer.reset();
  EXPECT_EQ(reducer.push(one, 5), 0);
  EXPECT_EQ(reducer.finish(), 1u);
  float point = 0;
  reducer.take({&point, 1});
  // Each frame of 1.0 adds 1/10, so five frames give 0.5: the mean divides by the full step, not
  // by the frames that arrived.
  EXPECT_FLOAT_EQ(point, 0.5f);
}

TEST(StreamingWaveformReducerTest, LongStreamsWithSmallStepsStillAdvance) {
  // 40 million frames at 1.5 frames a point: far past where a float boundary
  // stops moving by 1.5.
  const uint64_t frames = 40000000;
  StreamingWaveformReducer reducer(1, frames, frames / 1.5f, false);
  const std::vector<float> block(1 << 20, 0.5f);
  const float* one[] = {block.data()};
  // A block of 1048576 frames closes about 699051 points, so a sink of the same length empties the
  // reducer every round.
  std::vector<float> sink(1 << 20);
  uint64_t points = 0;
  for (uint64_t at = 0; at < frames; at += block.size()) {
    ASSERT_GE(reducer.push(one, std::min<uint64_t>(block.size(), frames - at)), 0);
    points += reducer.take(sink);
  }
  // Since everything was taken before, finish counts at most the one point it closes itself.
  points += reducer.finish();
  // The slack covers the rounding of the point count and the step to float, and the partly filled
  // last point.
  EXPECT_NEAR(static_cast<double>(points), frames / 1.5, 2.0);
}

}  // namespace
