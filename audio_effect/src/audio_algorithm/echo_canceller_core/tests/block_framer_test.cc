/*
 * Feeds numbered 64-sample blocks into a BlockFramer and checks the 80-sample sub-frames that come
 * out, sample by sample and band by band. The framer starts with 64 zeros buffered, and an
 * extraction adds a block and takes a sub-frame, so the fill drops by 16 each time. The tests
 * follow that fill: through whole cycles, with a block inserted early, with the buffer run dry and
 * with input of the wrong shape. The order of calls therefore decides which samples each sub-frame
 * must hold.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_framer.h"

#include <gtest/gtest.h>

#include <vector>

namespace webrtcimported {
namespace {

using Block = std::vector<std::vector<float>>;

// Block i of band b holds the stream values 1000 * b + 64 * i + n, so any
// sample that is lost, repeated or out of order shows.
Block MakeBlock(size_t num_bands, size_t index) {
  Block block(num_bands, std::vector<float>(kBlockSize));
  for (size_t b = 0; b < num_bands; ++b) {
    // The + 1 keeps real samples apart from the zeros of the latency: band 0 starts at 1, and
    // sample 3 of block 2 in band 1 is 100000 + 128 + 3 + 1 = 100132. These whole numbers are
    // small enough for a float to hold exactly, so the tests can compare for equality.
    for (size_t n = 0; n < kBlockSize; ++n) block[b][n] = 100000.f * b + 64.f * index + n + 1.f;
  }
  return block;
}

// Owns the samples of one sub-frame and hands the framer views into them. The views point into
// data_, so its vectors must keep their size, and a copy's views would still refer to the
// original.
class SubFrame {
 public:
  explicit SubFrame(size_t num_bands) : data_(num_bands, std::vector<float>(kSubFrameLength)) {
    for (auto& band : data_) views_.emplace_back(band.data(), band.size());
  }
  std::vector<kivocore::span<float>>* views() { return &views_; }
  const std::vector<float>& band(size_t b) const { return data_[b]; }

 private:
  std::vector<std::vector<float>> data_;
  std::vector<kivocore::span<float>> views_;
};

class BlockFramerBands : public ::testing::TestWithParam<size_t> {};

// Five blocks make four sub-frames; the output is the input delayed by 64.
TEST_P(BlockFramerBands, OutputIsTheInputDelayedBySixtyFourSamples) {
  const size_t num_bands = GetParam();
  BlockFramer framer(num_bands);
  SubFrame sub_frame(num_bands);
  std::vector<std::vector<float>> input(num_bands), output(num_bands);
  size_t block_index = 0;
  // Within a cycle the fill goes 64, 48, 32, 16, 0; the fifth block, inserted without an
  // extraction, brings it back to 64 for the next cycle.
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (int i = 0; i < 4; ++i) {
      const Block block = MakeBlock(num_bands, block_index++);
      ASSERT_TRUE(framer.InsertBlockAndExtractSubFrame(block, sub_frame.views()));
      for (size_t b = 0; b < num_bands; ++b) {
        input[b].insert(input[b].end(), block[b].begin(), block[b].end());
        output[b].insert(output[b].end(), sub_frame.band(b).begin(), sub_frame.band(b).end());
      }
    }
    const Block block = MakeBlock(num_bands, block_index++);
    ASSERT_TRUE(framer.InsertBlock(block));
    for (size_t b = 0; b < num_bands; ++b) {
      input[b].insert(input[b].end(), block[b].begin(), block[b].end());
    }
  }
  for (size_t b = 0; b < num_bands; ++b) {
    // Twelve sub-frames are 960 samples, as many as the 15 blocks put in. The last 64 input
    // samples are still buffered, so the highest input index read below is 895.
    ASSERT_EQ(output[b].size(), 12 * kSubFrameLength);
    for (size_t n = 0; n < output[b].size(); ++n) {
      const float expected = n < kBlockSize ? 0.f : input[b][n - kBlockSize];
      ASSERT_EQ(output[b][n], expected) << "band " << b << " sample " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BlockFramerTest, BlockFramerBands, ::testing::Values(1u, 2u, 3u));

TEST(BlockFramerTest, SubFramesOfTheFirstCycle) {
  BlockFramer framer(1);
  SubFrame sub_frame(1);
  const Block b0 = MakeBlock(1, 0), b1 = MakeBlock(1, 1);
  ASSERT_TRUE(framer.InsertBlockAndExtractSubFrame(b0, sub_frame.views()));
  // 64 zeros of latency, then the first 16 samples of the block.
  for (size_t n = 0; n < 64; ++n) EXPECT_EQ(sub_frame.band(0)[n], 0.f);
  for (size_t n = 0; n < 16; ++n) EXPECT_EQ(sub_frame.band(0)[64 + n], b0[0][n]);
  // 48 buffered: 32 samples of the next block are taken and 32 kept.
  ASSERT_TRUE(framer.InsertBlockAndExtractSubFrame(b1, sub_frame.views()));
  for (size_t n = 0; n < 48; ++n) EXPECT_EQ(sub_frame.band(0)[n], b0[0][16 + n]);
  for (size_t n = 0; n < 32; ++n) EXPECT_EQ(sub_frame.band(0)[48 + n], b1[0][n]);
  // The 32 samples kept from b1 lead this sub-frame, so it starts at value 64 + 32 + 1 = 97.
  ASSERT_TRUE(framer.InsertBlockAndExtractSubFrame(MakeBlock(1, 2), sub_frame.views()));
  EXPECT_EQ(sub_frame.band(0)[0], b1[0][32]);
}

TEST(BlockFramerTest, BlockInsertedIntoANonEmptyBufferKeepsTheOrder) {
  BlockFramer framer(2);
  SubFrame sub_frame(2);
  // 64 zeros are buffered; the block goes behind them.
  const Block b0 = MakeBlock(2, 0), b1 = MakeBlock(2, 1);
  ASSERT_TRUE(framer.InsertBlock(b0));
  ASSERT_TRUE(framer.InsertBlockAndExtractSubFrame(b1, sub_frame.views()));
  for (size_t b = 0; b < 2; ++b) {
    for (size_t n = 0; n < 64; ++n) EXPECT_EQ(sub_frame.band(b)[n], 0.f);
    for (size_t n = 0; n < 16; ++n) EXPECT_EQ(sub_frame.band(b)[64 + n], b0[b][n]);
  }
  // 112 samples are buffered now: there is no room for another block.
  EXPECT_FALSE(framer.InsertBlock(MakeBlock(2, 2)));
  // The refused insertion must leave the 112 buffered samples as they were: 48 left of b0, then
  // b1.
  ASSERT_TRUE(framer.InsertBlockAndExtractSubFrame(MakeBlock(2, 2), sub_frame.views()));
  for (size_t b = 0; b < 2; ++b) {
    for (size_t n = 0; n < 48; ++n) EXPECT_EQ(sub_frame.band(b)[n], b0[b][16 + n]);
    for (size_t n = 0; n < 32; ++n) EXPECT_EQ(sub_frame.band(b)[48 + n], b1[b][n]);
  }
}

TEST(BlockFramerTest, ExtractionFromAnEmptyBufferKeepsTheBlockForLater) {
  BlockFramer framer(1);
  SubFrame sub_frame(1);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(framer.InsertBlockAndExtractSubFrame(MakeBlock(1, i), sub_frame.views()));
  }
  // The buffer is empty and a block alone cannot fill 80 samples.
  const Block late = MakeBlock(1, 4);
  // The sub-frame still holds the nonzero samples of the fourth call, so the zeros checked next
  // must have been written by this failing one.
  EXPECT_FALSE(framer.InsertBlockAndExtractSubFrame(late, sub_frame.views()));
  for (float v : sub_frame.band(0)) EXPECT_EQ(v, 0.f);
  const Block next = MakeBlock(1, 5);
  ASSERT_TRUE(framer.InsertBlockAndExtractSubFrame(next, sub_frame.views()));
  for (size_t n = 0; n < 64; ++n) EXPECT_EQ(sub_frame.band(0)[n], late[0][n]);
  for (size_t n = 0; n < 16; ++n) EXPECT_EQ(sub_frame.band(0)[64 + n], next[0][n]);
}

TEST(BlockFramerTest, WrongShapesAreRefused) {
  BlockFramer framer(2);
  SubFrame sub_frame(2), one_band(1);
  EXPECT_FALSE(framer.InsertBlock(MakeBlock(1, 0)));
  // Had this block of 63 zeros been kept, sample 64 of band 1 would be 0 below instead of 100001.
  EXPECT_FALSE(framer.InsertBlock(Block(2, std::vector<float>(63))));
  EXPECT_FALSE(framer.InsertBlockAndExtractSubFrame(MakeBlock(3, 0), sub_frame.views()));
  EXPECT_FALSE(framer.InsertBlockAndExtractSubFrame(MakeBlock(2, 0), one_band.views()));
  // Nothing changed: the first sub-frame still starts with the 64 zeros.
  const Block b0 = MakeBlock(2, 0);
  ASSERT_TRUE(framer.InsertBlockAndExtractSubFrame(b0, sub_frame.views()));
  EXPECT_EQ(sub_frame.band(1)[63], 0.f);
  EXPECT_EQ(sub_frame.band(1)[64], b0[1][0]);
}

}  // namespace
}  // namespace webrtcimported
