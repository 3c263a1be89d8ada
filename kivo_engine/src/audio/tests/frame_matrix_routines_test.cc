// The whole-matrix frame routines against formulas written here: the 8-bit
// column code's error bound and kept extremes, the sliding-window mean, the
// regression deltas; and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kivo_engine/src/audio/frame_utils.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

// Row-major values with a standard deviation of 3. The fixed seed gives the same matrix on each
// run, so a failure can be reproduced.
std::vector<float> RandomMatrix(int rows, int cols, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> normal(0.0f, 3.0f);
  std::vector<float> m(static_cast<size_t>(rows) * cols);
  for (float& v : m) v = normal(generator);
  return m;
}

TEST(FrameMatrixRoutines, CompressRoundTripKeepsEachColumnWithinItsCodeWidth) {
  struct Case {
    int rows, cols;
  };
  // The row counts fall on both sides of 5, where the choice of the inner column points changes,
  // down to a single row.
  for (const Case c : {Case{100, 13}, Case{5, 3}, Case{4, 2}, Case{1, 6}}) {
    std::vector<float> in = RandomMatrix(c.rows, c.cols, 11);
    if (c.rows == 100) in[7 * c.cols + 2] = 40.0f;  // one outlier stretches the global range
    std::vector<float> out(in.size(), -1.0f);
    ASSERT_TRUE(CompressRoundTrip(in.data(), out.data(), c.rows, c.cols));
    const auto minmax = std::minmax_element(in.begin(), in.end());
    // The range covers the whole matrix, not one column, because the column headers are quantised
    // against it. A single outlier therefore coarsens the headers of the other columns too.
    const float range = *minmax.second - *minmax.first;
    for (int col = 0; col < c.cols; ++col) {
      std::vector<float> column;
      for (int r = 0; r < c.rows; ++r) column.push_back(in[r * c.cols + col]);
      std::sort(column.begin(), column.end());
      // Picks the four sorted values that split a column into three segments. 100 rows give
      // positions 0, 25, 75 and 99, and 5 rows give 0, 1, 3 and 4. Smaller columns use the second
      // and third values, clamped to the last row, so with one row all four coincide. The divisors
      // in the bound are twice the steps per segment: 64, 128 and 63, together the 255 steps of an
      // 8-bit code.
      const int q = c.rows / 4;
      const float p0 = column[0], p100 = column.back();
      const float p25 = c.rows >= 5 ? column[q] : column[std::min(1, c.rows - 1)];
      const float p75 = c.rows >= 5 ? column[3 * q] : column[std::min(2, c.rows - 1)];
      // Half a code of the widest segment, plus the 16-bit header steps.
      const float bound =
          std::max({(p25 - p0) / 128.0f, (p75 - p25) / 256.0f, (p100 - p75) / 126.0f}) +
          4.0f * range / 65535.0f;
      float column_min = 1e30f, column_max = -1e30f;
      for (int r = 0; r < c.rows; ++r) {
        const float x = in[r * c.cols + col], y = out[r * c.cols + col];
        EXPECT_NEAR(y, x, bound) << c.rows << "x" << c.cols << " at " << r << "," << col;
        column_min = std::min(column_min, y);
        column_max = std::max(column_max, y);
      }
      // The column's extremes must survive more exactly than the values between them: only the
      // 16-bit header step may separate them from the input, not half a code of a segment.
      if (c.rows >= 2) {
        EXPECT_NEAR(column_min, p0, 2.0f * range / 65535.0f);
        EXPECT_NEAR(column_max, p100, 2.0f * range / 65535.0f);
      }
    }
  }
  // A constant matrix comes back constant (the range is widened, not 0).
  for (float value : {0.0f, -2.5f, 7.0f}) {
    // Twelve values make the 4 x 3 matrix passed below. The tolerance grows with the value, from
    // 1e-4 at 0 to 8e-4 at 7.
    std::vector<float> in(12, value), out(12);
    ASSERT_TRUE(CompressRoundTrip(in.data(), out.data(), 4, 3));
    for (float y : out) EXPECT_NEAR(y, value, 1e-4f * (1.0f + std::fabs(value)));
  }
  kivo_test::LogCapture capture;
  float one = 1.0f;
  // An empty matrix in either dimension is refused with one log record per call.
  EXPECT_FALSE(CompressRoundTrip(&one, &one, 0, 1));
  EXPECT_FALSE(CompressRoundTrip(&one, &one, 1, 0));
  EXPECT_EQ(capture.Bodies().size(), 2u);
}

// x[t][d] less the mean over the window of frames up to t, that window made
// up to cmn_window frames with up to global_frames frames of global mean.
std::vector<float> NaiveCmvn(const std::vector<float>& x, int frames, int dim, int window,
                             int global_frames, const std::vector<double>& global_sum,
                             double global_count) {
  // The sums below read x, never out, because the mean is taken over raw frames and not over
  // frames already normalised.
  std::vector<float> out(x);
  for (int t = 0; t < frames; ++t) {
    const int first = std::max(0, t - window + 1);
    const double count = t - first + 1;
    // Global frames only fill up a window that is still short. With a window of 10 and 4 global
    // frames, t = 0 has 1 frame and borrows min(9, 4) = 4, t = 7 has 8 and borrows 2, and from t =
    // 9 on nothing is borrowed.
    const double borrowed =
        count < window && global_count > 0 ? std::min<double>(window - count, global_frames) : 0;
    for (int d = 0; d < dim; ++d) {
      double sum = 0.0;
      for (int f = first; f <= t; ++f) sum += x[f * dim + d];
      // Adds the borrowed frames at the global mean: a sum of 250 over 100 frames with 4 borrowed
      // adds 10. The inner condition avoids dividing by a zero count; borrowed is 0 in that case.
      sum += borrowed / (global_count > 0 ? global_count : 1) * global_sum[d];
      out[t * dim + d] = x[t * dim + d] - static_cast<float>(sum / (count + borrowed));
    }
  }
  return out;
}

TEST(FrameMatrixRoutines, OnlineCmvnRemovesTheSlidingMean) {
  const int frames = 57;
  struct Case {
    int dim, window, global_frames, modulus, ring;
  };
  // The modulus and ring size are not passed to NaiveCmvn, since they govern caching only and must
  // not change the result. 57 frames is no multiple of the periods 20, 3 and 7, so those runs also
  // end part way through a period.
  const Case cases[] = {
      {13, 10, 0, 20, 20},  // no smoothing
      {13, 10, 4, 3, 4},    // short caching period and ring
      {40, 25, 200, 7, 2},  // widest dimension, window never full
      {1, 1, 5, 1, 1},
  };
  for (const Case& c : cases) {
    const std::vector<float> x = RandomMatrix(frames, c.dim, 5);
    std::vector<std::vector<double>> global(2, std::vector<double>(41, 0.0));
    // The first row of the statistics holds the sums, with the frame count right after them at
    // index dim. With a count of 100 the global means cycle through -2.5, 0 and 2.5. Width 41 is
    // room for 40 dimensions and the count.
    for (int d = 0; d < c.dim; ++d) global[0][d] = 250.0 * (d % 3 - 1);
    global[0][c.dim] = 100.0;
    OnlineCmvnOptions options;
    options.cmn_window = c.window;
    options.global_frames = c.global_frames;
    options.modulus = c.modulus;
    options.ring_buffer_size = c.ring;
    // Apply works in place, so it gets a copy and x stays raw for the reference.
    std::vector<float> y(x);
    kivo_test::LogCapture capture;
    ASSERT_TRUE(OnlineCmvn::Apply(options, global, y.data(), frames, c.dim)) << c.dim;
    capture.Take();
    const std::vector<float> expected =
        NaiveCmvn(x, frames, c.dim, c.window, c.global_frames, global[0], global[0][c.dim]);
    for (size_t i = 0; i < y.size(); ++i) {
      ASSERT_NEAR(y[i], expected[i], 1e-4f)
          << "dim " << c.dim << " window " << c.window << " at " << i;
    }
  }
}

TEST(FrameMatrixRoutines, OnlineCmvnRefusesWhatItCannotHold) {
  std::vector<std::vector<double>> global(2, std::vector<double>(41, 1.0));
  struct Case {
    int dim, modulus, ring, frames;
    size_t global_width;
  };
  // Each case spoils one thing: a dimension above 40, a zero dimension, ring, modulus or frame
  // count, and statistics 40 wide. The last is refused even though 13 dimensions and a count would
  // need only 14 values, so the width must not be trimmed to the dimension.
  const Case cases[] = {{41, 20, 20, 5, 41}, {0, 20, 20, 5, 41},  {13, 20, 0, 5, 41},
                        {13, 0, 20, 5, 41},  {13, 20, 20, 0, 41}, {13, 20, 20, 5, 40}};
  for (const Case& c : cases) {
    OnlineCmvnOptions options;
    options.modulus = c.modulus;
    options.ring_buffer_size = c.ring;
    std::vector<std::vector<double>> g(2, std::vector<double>(c.global_width, 1.0));
    // Sized for the largest case, 5 frames of 41, so one buffer serves them all. It must come back
    // untouched, which means that the checks have to run before the first write.
    std::vector<float> x(5 * 41, 2.0f);
    kivo_test::LogCapture capture;
    EXPECT_FALSE(OnlineCmvn::Apply(options, g, x.data(), c.frames, c.dim)) << c.dim;
    EXPECT_EQ(capture.Bodies().size(), 1u);
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](float v) { return v == 2.0f; }));
  }
  // Global statistics of no frames lend nothing: no division by zero.
  std::vector<std::vector<double>> empty(2, std::vector<double>(41, 0.0));
  // With nothing borrowed, frame 0 is its own mean, 1 - 1 = 0, and frame 1 loses (1 + 3) / 2 = 2,
  // leaving 1.
  std::vector<float> x = {1.0f, 3.0f};
  EXPECT_TRUE(OnlineCmvn::Apply(OnlineCmvnOptions(), empty, x.data(), 2, 1));
  EXPECT_FLOAT_EQ(x[0], 0.0f);
  EXPECT_FLOAT_EQ(x[1], 1.0f);
}

TEST(FrameMatrixRoutines, ComputeDeltasOfConstantsRampsAndParabolas) {
  const int frames = 12, dim = 2;
  std::vector<float> in(frames * dim);
  for (int r = 0; r < frames; ++r) {
    in[r * dim] = 1.0f;                         // constant
    in[r * dim + 1] = 0.5f * r * r - 3.0f * r;  // parabola: slope r - 3, curvature 1
  }
  for (int window : {1, 2, 3}) {
    DeltaOptions options;
    options.order = 2;
    options.window = window;
    // Each output row holds three blocks of dim values: the input at 0 and 1, the first deltas at
    // 2 and 3, the second deltas at 4 and 5.
    std::vector<float> out(frames * 3 * dim, 0.0f);
    ASSERT_TRUE(ComputeDeltas(options, frames, dim, in.data(), out.data()));
    // A second delta is a regression over first deltas, so it reaches 2 * window rows each way.
    // Rows nearer the ends would mix in repeated edge rows and miss the closed formulas; window 2
    // leaves rows 4 to 7.
    for (int r = 2 * window; r < frames - 2 * window; ++r) {
      const float* row = &out[r * 3 * dim];
      EXPECT_FLOAT_EQ(row[0], 1.0f);
      EXPECT_NEAR(row[2], 0.0f, 1e-5f) << "delta of a constant";
      EXPECT_NEAR(row[4], 0.0f, 1e-5f);
      EXPECT_NEAR(row[1], in[r * dim + 1], 1e-5f);
      // A symmetric regression gives the exact slope of a parabola. For window 1, half the
      // difference between rows r + 1 and r - 1 is r - 3.
      EXPECT_NEAR(row[3], r - 3.0f, 1e-4f) << "slope at " << r << ", window " << window;
      EXPECT_NEAR(row[5], 1.0f, 1e-4f) << "curvature at " << r << ", window " << window;
    }
  }
  // Order 1, window 1 at the edges: the first and last rows are repeated.
  const float ramp[3] = {0.0f, 2.0f, 4.0f};
  float out[6] = {};
  ASSERT_TRUE(ComputeDeltas(DeltaOptions{1, 1}, 3, 1, ramp, out));
  // With dim 1 and order 1 a row is a value and its delta, so the deltas sit at odd positions.
  // They come to 1, 2 and 1: halved at both ends, where one neighbour is the row itself.
  EXPECT_FLOAT_EQ(out[1], (2.0f - 0.0f) / 2.0f);
  EXPECT_FLOAT_EQ(out[3], (4.0f - 0.0f) / 2.0f);
  EXPECT_FLOAT_EQ(out[5], (4.0f - 2.0f) / 2.0f);

  kivo_test::LogCapture capture;
  // A zero second field and a negative first field are each refused with one log record.
  EXPECT_FALSE(ComputeDeltas(DeltaOptions{2, 0}, 3, 1, ramp, out));
  EXPECT_FALSE(ComputeDeltas(DeltaOptions{-1, 2}, 3, 1, ramp, out));
  EXPECT_EQ(capture.Bodies().size(), 2u);
}

}  // namespace
}  // namespace kivo
