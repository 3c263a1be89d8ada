#include "kivo_engine/src/audio/time_aligner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kivo {
namespace {

constexpr float kQuiet = -100.0f;

// frames x bins of `fill` dB with the given (frame, bin, dB) points.
MatrixFloat Spectrogram(int frames, int bins, std::vector<std::tuple<int, int, float>> points = {},
                        float fill = kQuiet) {
  MatrixFloat m(frames, bins);
  for (int r = 0; r < frames; ++r) {
    for (int c = 0; c < bins; ++c) m.At(r, c) = fill;
  }
  for (const auto& [r, c, v] : points) m.At(r, c) = v;
  return m;
}

void Feed(TimeAligner& aligner, const MatrixFloat& block) {
  EXPECT_EQ(aligner.ExtractPeaks(block), 0);
  EXPECT_EQ(aligner.MakePairs(), 0);
}

// The settings the time alignment model uses.
TimeAligner ModelAligner() { return TimeAligner(161, 100, 0, 100, 500, -56.0f, 8, 10, 10); }

// A small aligner for hand-made cases: 8 bins, a 3 x 3 neighbourhood,
// offsets within (-5, 5), a history of 20 frames.
TimeAligner SmallAligner() { return TimeAligner(8, 100, 0, 5, 20, -56.0f, 8, 1, 1); }

// Frames of random dB levels: a dense field of local peaks.
std::vector<std::vector<float>> RandomFrames(int frames, int bins, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> level(-90.0f, -10.0f);
  std::vector<std::vector<float>> out(static_cast<size_t>(frames), std::vector<float>(bins));
  for (auto& frame : out) {
    for (float& v : frame) v = level(rng);
  }
  return out;
}

// Feeds frames [0, count) in blocks of `block` frames.
void FeedFrames(TimeAligner& aligner, const std::vector<std::vector<float>>& frames, int block) {
  const int bins = static_cast<int>(frames.front().size());
  for (size_t at = 0; at < frames.size(); at += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min<size_t>(block, frames.size() - at));
    MatrixFloat m(n, bins);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < bins; ++c) m.At(r, c) = frames[at + r][c];
    }
    Feed(aligner, m);
  }
}

TEST(TimeAlignerTest, PairKeysOfATwoPeakFrameAndALaterPeak) {
  // Frame 0 peaks at bins 30 and 60, frame 5 at bin 45 (out of both
  // neighbourhoods in frequency).
  TimeAligner aligner = ModelAligner();
  Feed(aligner, Spectrogram(30, 161, {{0, 30, -20.0f}, {0, 60, -30.0f}, {5, 45, -25.0f}}));

  ASSERT_EQ(aligner.peak_lists().size(), 2u);
  ASSERT_EQ(aligner.peak_lists()[0].size(), 2u);
  EXPECT_EQ(aligner.peak_lists()[0][0].time, 0);
  EXPECT_EQ(aligner.peak_lists()[0][0].bin, 30);
  EXPECT_EQ(aligner.peak_lists()[0][1].bin, 60);
  EXPECT_EQ(aligner.peak_lists()[1][0].time, 5);

  // key = (e - c) x 2^20 + target bin x 2^10 + anchor bin.
  const TimeAligner::FingerprintMap expected = {
      {0 * 1048576 + 60 * 1024 + 30, {0}},  // 61470: same frame, 30 -> 60
      {5 * 1048576 + 45 * 1024 + 30, {0}},  // 5288990: 30 -> 45 five frames on
      {5 * 1048576 + 45 * 1024 + 60, {0}},  // 5289020: 60 -> 45
  };
  EXPECT_EQ(aligner.fingerprints(), expected);
  EXPECT_EQ(TimeAligner::PairKey(0, 0, 30, 60), 61470);
  EXPECT_EQ(TimeAligner::PairKey(7, 12, 45, 60), 5 * 1048576 + 60 * 1024 + 45);
  // Beyond 11 bits of time difference the sum wraps like a 32-bit integer.
  EXPECT_EQ(TimeAligner::PairKey(0, 2048, 0, 0), static_cast<int32_t>(0x80000000u));

#ifndef KIVO_ANDROID_TRIM
  // The diagnostic dumps of the same state.
  const auto dump = [&aligner](bool pairs) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    pairs ? aligner.ShowPairs(out) : aligner.ShowPeaks(out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
  };
  EXPECT_EQ(dump(false),
            "ShowPeaks total time 2\n\ttime 0\n\t\t[0,30]=-20.000000\n\t\t[0,60]=-30.000000\n"
            "\ttime 5\n\t\t[5,45]=-25.000000\n");
  EXPECT_EQ(dump(true),
            "ShowPairs total num 3\n"
            "\tkey 1 time=0 delta_t=0 freq_a=30 freq_b=60\n"
            "\tkey 1 time=0 delta_t=5 freq_a=30 freq_b=45\n"
            "\tkey 1 time=0 delta_t=5 freq_a=60 freq_b=45\n");
#endif
}

TEST(TimeAlignerTest, SameStreamGivesZeroAndADelayedOneItsDelay) {
  const struct {
    int delay;  // frames B trails A (negative: B leads)
    int block;  // frames per ExtractPeaks call
  } cases[] = {{0, 37}, {1, 50}, {7, 64}, {25, 13}, {60, 100}, {-9, 50}, {99, 50}};
  const std::vector<std::vector<float>> frames = RandomFrames(800, 161, 11);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", block " << c.block);
    // B's stream is A's shifted by the delay, the gap filled with other
    // material.
    const std::vector<std::vector<float>> filler = RandomFrames(100, 161, 99);
    std::vector<std::vector<float>> a, b;
    for (int t = 0; t < 600; ++t) {
      a.push_back(frames[100 + t]);
      const int source = t - c.delay;
      b.push_back(source >= 0 ? frames[100 + source] : filler[static_cast<size_t>(-source)]);
    }
    TimeAligner aligner_a = ModelAligner();
    TimeAligner aligner_b = ModelAligner();
    FeedFrames(aligner_a, a, c.block);
    FeedFrames(aligner_b, b, c.block);
    int32_t offset = -1;
    ASSERT_TRUE(aligner_a.Align(aligner_b.fingerprints(), &offset));
    EXPECT_EQ(offset, c.delay);
  }
}

TEST(TimeAlignerTest, PeaksNeedTheirLookAheadAndFlatMaximaAllCount) {
  TimeAligner aligner = SmallAligner();
  // Bins 3 and 4 share the maximum of frame 1; frame 4 (the last of the
  // block) has no look-ahead yet.
  Feed(aligner, Spectrogram(5, 8, {{1, 3, -10.0f}, {1, 4, -10.0f}, {4, 2, -10.0f}}));
  ASSERT_EQ(aligner.peak_lists().size(), 1u);
  ASSERT_EQ(aligner.peak_lists()[0].size(), 2u);
  EXPECT_EQ(aligner.peak_lists()[0][0].bin, 3);
  EXPECT_EQ(aligner.peak_lists()[0][1].bin, 4);
  EXPECT_EQ(aligner.frame_counter(), 3);  // -2W + 5

  Feed(aligner, Spectrogram(1, 8));
  ASSERT_EQ(aligner.peak_lists().size(), 2u);
  EXPECT_EQ(aligner.peak_lists()[1][0].time, 4);
  EXPECT_EQ(aligner.peak_lists()[1][0].bin, 2);

  // A block of no frames finds nothing new to pair.
  const TimeAligner::FingerprintMap before = aligner.fingerprints();
  Feed(aligner, MatrixFloat());
  EXPECT_EQ(aligner.frame_counter(), 4);
  EXPECT_EQ(aligner.fingerprints(), before);
  // Edge bins never hold a peak, and a block of another width is ignored.
  Feed(aligner, Spectrogram(3, 8, {{0, 0, 0.0f}, {0, 7, 0.0f}}));
  Feed(aligner, Spectrogram(3, 9, {{1, 4, 0.0f}}));
  EXPECT_EQ(aligner.peak_lists().size(), 2u);
  EXPECT_EQ(aligner.frame_counter(), 7);
}

TEST(TimeAlignerTest, VotesOffsetRangeSmoothingAndTies) {
  // One key at anchor time 3: peaks at bins 2 and 5 of frame 3.
  TimeAligner aligner = SmallAligner();
  Feed(aligner, Spectrogram(8, 8, {{3, 2, -10.0f}, {3, 5, -10.0f}}));
  const int32_t key = TimeAligner::PairKey(3, 3, 2, 5);
  ASSERT_EQ(aligner.fingerprints(), (TimeAligner::FingerprintMap{{key, {3}}}));

  const struct {
    std::vector<int32_t> other_times;
    bool voted;
    int32_t offset;
  } cases[] = {
      {{3}, true, 0},
      {{7}, true, 4},            // the largest offset inside the range
      {{8, -2}, false, 0},       // +-5 frames: outside (strict)
      {{5, 1}, true, -2},        // equal counts: the smaller offset wins
      // -3:1 1:1 2:1 smooth to -3:1 1:2 2:2: without smoothing -3 would win.
      {{0, 4, 5}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "first other time " << c.other_times.front());
    int32_t offset = -77;
    const TimeAligner::FingerprintMap other = {{key, c.other_times}};
    EXPECT_EQ(aligner.Align(other, &offset), c.voted);
    EXPECT_EQ(offset, c.offset);
  }
  // Keys without a common entry: no vote.
  int32_t offset = -77;
  EXPECT_FALSE(aligner.Align({{key + 1, {3}}}, &offset));
  EXPECT_EQ(offset, 0);
}

TEST(TimeAlignerTest, OldAnchorTimesAndPeaksAreForgotten) {
  TimeAligner aligner = SmallAligner();  // history 20 frames
  Feed(aligner, Spectrogram(10, 8, {{3, 2, -10.0f}, {3, 5, -10.0f}}));
  EXPECT_EQ(aligner.fingerprints().size(), 1u);
  // The counter reaches 23: 23 - 3 is not above 20, the key stays.
  Feed(aligner, Spectrogram(15, 8));
  EXPECT_EQ(aligner.frame_counter(), 23);
  EXPECT_EQ(aligner.fingerprints().size(), 1u);
  EXPECT_EQ(aligner.peak_lists().size(), 1u);
  Feed(aligner, Spectrogram(1, 8));
  EXPECT_TRUE(aligner.fingerprints().empty());
  EXPECT_TRUE(aligner.peak_lists().empty());
}

TEST(TimeAlignerTest, AnAnchorStopsAfterItsPairLimit) {
  // Twelve peaks in one frame (bins 1, 3, ..., 23 of a wide frame with a
  // neighbourhood of one bin): the first anchor pairs with the next nine
  // (limit 8, so nine pairs) and no more.
  TimeAligner aligner(26, 100, 0, 5, 100, -56.0f, 8, 1, 1);
  std::vector<std::tuple<int, int, float>> points;
  for (int bin = 1; bin <= 23; bin += 2) points.emplace_back(2, bin, -10.0f);
  Feed(aligner, Spectrogram(6, 26, points));
  ASSERT_EQ(aligner.peak_lists().size(), 1u);
  ASSERT_EQ(aligner.peak_lists()[0].size(), 12u);
  int anchored_by_first = 0;
  for (const auto& entry : aligner.fingerprints()) anchored_by_first += (entry.first & 0x3FF) == 1;
  EXPECT_EQ(anchored_by_first, 9);
  EXPECT_TRUE(aligner.peak_lists()[0][0].Exhausted());
  EXPECT_FALSE(aligner.peak_lists()[0][11].Exhausted());
}

}  // namespace
}  // namespace kivo
