// The deep chorus model's segment selection on curves built here: how
// overlapping windows merge, the whole-curve answer of a short song, and
// on a longer curve the boundary peaks (with one of a close pair
// suppressed), the joined sections, the candidates and the thumbnail.
// The curves have no equal sort keys, so every order is defined.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kivo_engine/src/models/music/deep_chorus_model.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

// One window's network answer: the chorus block, then the boundary block.
std::vector<float> Window(const std::vector<float>& chorus, const std::vector<float>& boundary) {
  std::vector<float> w = chorus;
  w.insert(w.end(), boundary.begin(), boundary.end());
  return w;
}

void ExpectSegment(const std::vector<float>& out, size_t at, const std::vector<float>& want,
                   const char* what) {
  ASSERT_GE(out.size(), at + 7) << what;
  for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(out[at + i], want[i], 1e-5) << what << " value " << i;
}

// One window of 100 values per task at the model's frame period: a curve
// of 19.2 s, too short for any section count, so the whole curve is the
// one chorus section and the thumbnail, and there are no candidates.
TEST(DeepChorusPostProcessTest, ShortSongIsOneWholeSection) {
  std::vector<float> chorus(100), boundary(100);
  double sum = 0.0;
  for (int i = 0; i < 100; ++i) {
    chorus[static_cast<size_t>(i)] = 0.1f + 0.007f * static_cast<float>(i);
    boundary[static_cast<size_t>(i)] = 0.9f - 0.004f * static_cast<float>(i);
    sum += chorus[static_cast<size_t>(i)];
  }
  const float x = 0.192f;
  const std::vector<float> out =
      DeepChorusModel::PostProcess(Window(chorus, boundary), 1, 2, 5, 6, 6, x);
  ASSERT_EQ(out.size(), 17u);
  EXPECT_EQ(out[0], x);
  const std::vector<float> whole = {
      0.0f, 19.008f, 19.008f, boundary[0], boundary[99], static_cast<float>(sum / 100.0), 19.2f};
  ExpectSegment(out, 1, whole, "thumbnail");
  EXPECT_EQ(out[8], 1.0f);
  ExpectSegment(out, 9, whole, "section");
  EXPECT_EQ(out[16], 0.0f);
}

// Two windows of 98 values per task, stride 5: each window is extended to
// 20 whole strides by its last value, the second placed 5 frames later;
// 105 frames, the outer strides from one window each, the rest the mean
// of both.
TEST(DeepChorusPostProcessTest, OverlappingWindowsAreAveraged) {
  std::vector<float> b0(98), b1(98);
  for (int i = 0; i < 98; ++i) {
    b0[static_cast<size_t>(i)] = 0.5f + 0.001f * static_cast<float>(i);
    b1[static_cast<size_t>(i)] = 0.2f + 0.002f * static_cast<float>(i);
  }
  std::vector<float> probs = Window(std::vector<float>(98, 0.2f), b0);
  const std::vector<float> second = Window(std::vector<float>(98, 0.6f), b1);
  probs.insert(probs.end(), second.begin(), second.end());
  const float x = 0.192f;
  const std::vector<float> out = DeepChorusModel::PostProcess(probs, 2, 2, 5, 6, 6, x);
  ASSERT_EQ(out.size(), 17u);
  // Chorus: 5 frames of 0.2, 95 of 0.4, 5 of 0.6. The last frame is the
  // second window's extension of its last value.
  const std::vector<float> whole = {0.0f, 104 * x, 104 * x, b0[0], b1[97], 0.4f, 105 * x};
  ExpectSegment(out, 1, whole, "thumbnail");
  ExpectSegment(out, 9, whole, "section");
}

// 400 frames of 1 s (the peak search starts at frame 150, scans 12 frames
// every 10, keeps peaks 3 frames apart): boundary spikes at 200, 249, 251
// (suppressed: 2 frames after the stronger 249), 300 and 350. One section
// per 200 s gives two sections and four boundaries; the two best candidates
// 200..249 and 249..300 touch and join into one section.
TEST(DeepChorusPostProcessTest, PeaksCandidatesSectionsAndThumbnail) {
  const int n = 400;
  std::vector<float> chorus(n, 0.1f), boundary(n, 0.0f);
  for (int i = 200; i < 249; ++i) chorus[static_cast<size_t>(i)] = 0.9f;
  for (int i = 249; i < 300; ++i) chorus[static_cast<size_t>(i)] = 0.8f;
  for (int i = 350; i < 400; ++i) chorus[static_cast<size_t>(i)] = 0.2f;
  boundary[200] = 0.9f;
  boundary[249] = 0.8f;
  boundary[251] = 0.7f;
  boundary[300] = 0.7f;
  boundary[350] = 0.6f;
  kivo_test::LogCapture log;
  const std::vector<float> out =
      DeepChorusModel::PostProcess(Window(chorus, boundary), 1, 2, 5, 1, 1, 1.0f);
  EXPECT_TRUE(log.Bodies().empty());
  ASSERT_EQ(out.size(), 1u + 7 + 1 + 7 + 1 + 4 * 7);
  EXPECT_EQ(out[0], 1.0f);
  const float joined_mean = (49 * 0.9f + 51 * 0.8f) / 100.0f;
  const std::vector<float> section = {200, 299, 99, 0.9f, 0.0f, joined_mean, 200};
  ExpectSegment(out, 1, section, "thumbnail");
  EXPECT_EQ(out[8], 1.0f);
  ExpectSegment(out, 9, section, "section");
  EXPECT_EQ(out[16], 4.0f);
  // Had 251 stayed, it would have outscored 350 and cut 249..300 in two.
  ExpectSegment(out, 17, {200, 249, -1, 0.9f, 0.8f, 0.9f, -1}, "candidate 0");
  ExpectSegment(out, 24, {249, 300, -1, 0.8f, 0.7f, 0.8f, -1}, "candidate 1");
  ExpectSegment(out, 31, {300, 350, -1, 0.7f, 0.6f, 0.1f, -1}, "candidate 2");
  // The last candidate ends on the last frame; its mean reaches it.
  ExpectSegment(out, 38, {350, 399, -1, 0.6f, 0.0f, 0.2f, -1}, "candidate 3");
}

// A 40 s curve is searched from frame 0 (scans of 12 frames every 10):
// the peak at 11 is dropped for the stronger one at 12, one frame later.
// Ten sections per 200 s ask for two sections and four boundaries; three
// remain, so there are three candidates.
TEST(DeepChorusPostProcessTest, OfTwoClosePeaksTheLaterStrongerOneStays) {
  std::vector<float> chorus(40), boundary(40, 0.0f);
  for (int i = 0; i < 40; ++i)
    chorus[static_cast<size_t>(i)] = 0.2f + 0.01f * static_cast<float>(i);
  boundary[11] = 0.5f;
  boundary[12] = 0.6f;
  boundary[25] = 0.9f;
  boundary[35] = 0.3f;
  kivo_test::LogCapture quiet;
  const std::vector<float> out =
      DeepChorusModel::PostProcess(Window(chorus, boundary), 1, 2, 5, 10, 10, 1.0f);
  ASSERT_GE(out.size(), 9u);
  const size_t m = 9 + 7 * static_cast<size_t>(out[8]);
  ASSERT_EQ(out.size(), m + 1 + 3 * 7);
  EXPECT_EQ(out[m], 3.0f);
  const float bounds[4] = {12, 25, 35, 39};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(out[m + 1 + 7 * k], bounds[k]) << k;
    EXPECT_EQ(out[m + 2 + 7 * k], bounds[k + 1]) << k;
  }
}

// A frame period of 20 s makes the scan step round to no frame; the search
// still advances. Arguments that give no curve answer nothing.
TEST(DeepChorusPostProcessTest, DegenerateArguments) {
  kivo_test::LogCapture quiet;
  std::vector<float> probs(2 * 60);
  for (size_t i = 0; i < probs.size(); ++i) probs[i] = 0.01f * static_cast<float>(i % 60);
  const std::vector<float> out = DeepChorusModel::PostProcess(probs, 1, 2, 5, 6, 6, 20.0f);
  EXPECT_FALSE(out.empty());
  for (float v : out) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(DeepChorusModel::PostProcess(probs, 0, 2, 5, 6, 6, 0.192f).empty());
  EXPECT_TRUE(DeepChorusModel::PostProcess(probs, 1, 1, 5, 6, 6, 0.192f).empty());
  EXPECT_TRUE(DeepChorusModel::PostProcess(probs, 1, 2, 0, 6, 6, 0.192f).empty());
  EXPECT_TRUE(DeepChorusModel::PostProcess(probs, 1, 2, 5, 6, 6, 0.0f).empty());
  EXPECT_TRUE(DeepChorusModel::PostProcess(probs, 121, 2, 5, 6, 6, 0.192f).empty());
}

}  // namespace
}  // namespace kivo
