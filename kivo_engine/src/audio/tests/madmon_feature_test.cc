// The madmom-style features: sizes per frame size, the whole-signal
// differences (first frames 0, falling bands 0, two frames back for 4096),
// silence, and the streaming path, frame by frame and in chunks, against
// the whole-signal Process on a sox noise-burst train; then the image
// resize.
#include "kivo_engine/src/audio/madmon_feature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/audio/resize_linear.h"
#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/common/audio_helpers.h"

namespace kivo {
namespace {

TEST(MadmomFeatureExtractorTest, SizesPerFrameSize) {
  struct Case {
    int fft_len, bands, diff_frames;
  };
  for (const Case c : {Case{1024, 21, 1}, Case{2048, 45, 1}, Case{4096, 91, 2}}) {
    MadmomFeatureExtractor e(c.fft_len, 441, 0, kPadCenterReflect, kWindowPeriodicHann);
    EXPECT_EQ(e.GetNumBands(), c.bands);
    EXPECT_EQ(e.DiffFrames(), c.diff_frames);
    e.Process(std::vector<float>(44100, 0.0f).data(), 44100);
    EXPECT_EQ(e.NumFrames(), 101);
    EXPECT_EQ(e.FeatureDim(), 2 * c.bands);
    // Silence: log10(1) everywhere.
    const MatrixFloat out = e.GetOutput();
    ASSERT_EQ(out.NumCols(), 2 * c.bands);
    for (int f = 0; f < out.NumRows(); ++f) {
      for (int j = 0; j < out.NumCols(); ++j) ASSERT_EQ(out.At(f, j), 0.0f);
    }
  }
}

// Band energies 9 then 99 then 0 in every band: levels 1, 2, 0; differences
// one frame back 0, 1, 0 (a fall gives 0); two frames back for 4096.
TEST(MadmomFeatureExtractorTest, PositiveDifferencesOfTheLogLevels) {
  for (const int fft_len : {2048, 4096}) {
    SCOPED_TRACE(fft_len);
    const int bins = fft_len / 2 + 1;
    MadmomFeatureExtractor e(fft_len, 441, 0, 0, 0);
    const int bands = e.GetNumBands();
    // A flat spectrum of value v gives band energies of v (normalised bands).
    const std::vector<float> values = {9.0f, 99.0f, 0.0f, 999.0f};
    MatrixFloat spectrogram(static_cast<int>(values.size()), bins);
    for (size_t f = 0; f < values.size(); ++f) {
      for (int k = 0; k < bins; ++k) spectrogram.At(static_cast<int>(f), k) = values[f];
    }
    e.Compute(spectrogram);
    const MatrixFloat out = e.GetOutput();
    ASSERT_EQ(out.NumRows(), 4);
    ASSERT_EQ(out.NumCols(), 2 * bands);
    const std::vector<float> levels = {1.0f, 2.0f, 0.0f, 3.0f};
    const std::vector<float> diffs =
        fft_len == 4096 ? std::vector<float>{0, 0, 0, 1} : std::vector<float>{0, 1, 0, 3};
    for (int f = 0; f < 4; ++f) {
      for (int b = 0; b < bands; ++b) {
        EXPECT_NEAR(out.At(f, b), levels[f], 1e-5) << f << " " << b;
        EXPECT_NEAR(out.At(f, bands + b), diffs[f], 1e-5) << f << " " << b;
      }
    }
  }
  // No frames: no rows.
  MadmomFeatureExtractor e(2048, 441, 0, 0, 0);
  e.Compute(MatrixFloat());
  EXPECT_EQ(e.NumFrames(), 0);
  EXPECT_EQ(e.GetOutput().NumRows(), 0);
}

// The reflect-padded signal framed as Process frames it, fed to the
// streaming path in calls of `chunk` frames, gathered row by row.
MatrixFloat Streamed(MadmomFeatureExtractor& e, const std::vector<float>& x, int fft_len, int hop,
                     int chunk) {
  std::vector<float> padded(x.size() + static_cast<size_t>(fft_len));
  ReflectPad(x.data(), padded.data(), static_cast<int>(x.size()), static_cast<int>(padded.size()));
  const int frames = static_cast<int>(x.size()) / hop + 1;
  MatrixFloat all(frames, 2 * e.GetNumBands());
  e.Reset();
  for (int start = 0; start < frames; start += chunk) {
    const int count = std::min(chunk, frames - start);
    e.ProcessFrames(padded.data() + static_cast<size_t>(start) * hop, count);
    for (int f = 0; f < count; ++f) {
      for (int j = 0; j < all.NumCols(); ++j) all.At(start + f, j) = e.Output().At(f, j);
    }
  }
  return all;
}

TEST(MadmomFeatureExtractorNoiseTest, StreamedFramesEqualTheWholeSignal) {
  std::string why;
  const std::vector<float> bursts = kivo_test::NoiseBursts44k(4, &why);
  if (bursts.empty()) GTEST_SKIP() << why;
  constexpr int kHop = 441;
  for (const int fft_len : {1024, 2048, 4096}) {
    SCOPED_TRACE(fft_len);
    MadmomFeatureExtractor whole(fft_len, kHop, 0, kPadCenterReflect, kWindowPeriodicHann);
    whole.Process(bursts.data(), static_cast<int>(bursts.size()));
    const MatrixFloat expected = whole.GetOutput();
    ASSERT_EQ(expected.NumRows(), static_cast<int>(bursts.size()) / kHop + 1);
    // The bursts are there: onsets give large positive differences.
    float largest_diff = 0.0f;
    for (int f = 0; f < expected.NumRows(); ++f) {
      for (int b = 0; b < whole.GetNumBands(); ++b) {
        largest_diff = std::max(largest_diff, expected.At(f, whole.GetNumBands() + b));
      }
    }
    EXPECT_GT(largest_diff, 0.5f);
    MadmomFeatureExtractor stream(fft_len, kHop, 0, kPadCenterReflect, kWindowPeriodicHann);
    for (const int chunk : {1, 50, 7}) {
      SCOPED_TRACE(chunk);
      const MatrixFloat got = Streamed(stream, bursts, fft_len, kHop, chunk);
      double worst = 0.0;
      for (int f = 0; f < got.NumRows(); ++f) {
        for (int j = 0; j < got.NumCols(); ++j) {
          worst = std::max(worst, std::fabs(static_cast<double>(got.At(f, j)) - expected.At(f, j)));
        }
      }
      EXPECT_LT(worst, 1e-6);
    }
  }
}

TEST(MadmomFeatureExtractorTest, StreamingAllocatesNothingAfterTheFirstFrameAndResetRestarts) {
  MadmomFeatureExtractor e(2048, 441, 0, kPadCenterReflect, kWindowPeriodicHann);
  const std::vector<float> loud = kivo_test::Sine(1000.0, 44100, 2048);
  const std::vector<float> quiet(2048, 0.0f);
  e.ProcessFrames(quiet.data(), 1);
  {
    kivo_test::AllocationCounter counter;
    for (int i = 0; i < 20; ++i) e.ProcessFrames(i % 2 ? loud.data() : quiet.data(), 1);
    EXPECT_EQ(counter.stop(), 0u);
  }
  // After a reset the first frame has no differences, the next one does.
  e.Reset();
  e.ProcessFrames(loud.data(), 1);
  const int bands = e.GetNumBands();
  float first = 0.0f;
  for (int b = 0; b < bands; ++b) first = std::max(first, e.Output().At(0, bands + b));
  EXPECT_EQ(first, 0.0f);
  e.Reset();
  e.ProcessFrames(quiet.data(), 1);
  e.ProcessFrames(loud.data(), 1);
  float second = 0.0f;
  for (int b = 0; b < bands; ++b) second = std::max(second, e.Output().At(0, bands + b));
  EXPECT_GT(second, 0.5f);
  // A non-finite frame spoils only its own row.
  std::vector<float> bad = loud;
  bad[100] = NAN;
  e.ProcessFrames(bad.data(), 1);
  e.ProcessFrames(loud.data(), 1);
  for (int j = 0; j < 2 * bands; ++j) EXPECT_TRUE(std::isfinite(e.Output().At(0, j))) << j;
}

TEST(ResizeLinearTest, ResizesAndRefusesEmptySizes) {
  // 2 x 2 pixels, channel values 0/100/200/40 and offsets per channel.
  const std::vector<uint8_t> src = {0, 1, 2, 100, 101, 102, 200, 201, 202, 40, 41, 42};
  // Its own size: a copy, the last row and column included.
  EXPECT_EQ(ResizeLinear(src, 2, 2, 2, 2), src);
  // 2 x 2 -> 4 x 4: rows 0 and 3 and columns 0 and 3 sit on the pixels; the
  // inner ones blend a quarter and three quarters.
  const std::vector<uint8_t> up = ResizeLinear(src, 2, 2, 4, 4);
  ASSERT_EQ(up.size(), 48u);
  const auto at = [&](int r, int c, int ch) { return up[(r * 4 + c) * 3 + ch]; };
  EXPECT_EQ(at(0, 0, 0), 0);
  EXPECT_EQ(at(0, 3, 0), 100);
  EXPECT_EQ(at(3, 0, 0), 200);
  EXPECT_EQ(at(3, 3, 0), 40);
  EXPECT_EQ(at(0, 1, 0), 25);  // 0.75 x 0 + 0.25 x 100
  EXPECT_EQ(at(0, 2, 1), 76);  // 0.25 x 1 + 0.75 x 101, truncated
  // A constant image stays constant at any size.
  const std::vector<uint8_t> grey(5 * 7 * 3, 77);
  for (const uint8_t v : ResizeLinear(grey, 5, 7, 13, 3)) ASSERT_EQ(v, 77);
  // One row or one column is stretched, never read past.
  const std::vector<uint8_t> row = ResizeLinear({src.data(), 6}, 1, 2, 3, 4);
  ASSERT_EQ(row.size(), 36u);
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[(2 * 4 + 3) * 3], 100);
  // Empty sizes and short sources answer an empty image.
  struct Case {
    size_t bytes;
    int src_rows, src_cols, dst_rows, dst_cols;
  };
  for (const Case c : {Case{12, 2, 2, 0, 4}, Case{12, 2, 2, 4, 0}, Case{0, 0, 0, 4, 4},
                       Case{0, 2, 2, 4, 4}, Case{11, 2, 2, 4, 4}, Case{12, -2, 2, 4, 4}}) {
    EXPECT_TRUE(ResizeLinear({src.data(), c.bytes}, c.src_rows, c.src_cols, c.dst_rows,
                             c.dst_cols)
                    .empty())
        << c.bytes << " " << c.dst_rows << "x" << c.dst_cols;
  }
}

}  // namespace
}  // namespace kivo
