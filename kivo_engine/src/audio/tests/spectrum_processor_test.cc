/*
 * Runs SpectrumProcessor forwards and backwards over a synthetic chirp and checks shapes, kept
 * parts and restored samples. Process and ProcessFrames leave their result in the object, where
 * GetOutput, GetAngle, GetRealPart and GetImagPart read it; the tests that need angles or parts
 * call SetRealMagNeeded before processing. The inverse tests feed those results back in and
 * compare with the input, which sits half a transform later because of the centre padding.
 */
#include "kivo_engine/src/audio/spectrum_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

// A sweep whose phase step grows by 0.000125 radians a sample, reaching 2 at sample 16000 and so
// staying under pi, plus a small sawtooth of period 7 that adds a constant offset and harmonics.
std::vector<float> Chirp(int n) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) x[i] = 0.5f * std::sin(0.001f * i * i / 16.0f) + 0.01f * (i % 7);
  return x;
}

TEST(SpectrumProcessorTest, ShapesAndKeptParts) {
  const std::vector<float> x = Chirp(16000);
  SpectrumProcessor plain(512, 160, 0, 0, 1);
  plain.Process(x.data(), 16000);
  EXPECT_EQ(plain.GetOutput().NumRows(), 101);
  EXPECT_EQ(plain.GetOutput().NumCols(), 257);
  EXPECT_EQ(plain.NumFrames(), 101);
  EXPECT_EQ(plain.FeatureDim(), 257);
  // The 5 is a sentinel: a getter for parts that were not requested has to return false and leave
  // the caller's matrix as it was.
  MatrixFloat untouched(2, 2);
  untouched.At(1, 1) = 5.0f;
  EXPECT_FALSE(plain.GetRealPart(untouched));
  EXPECT_FALSE(plain.GetImagPart(untouched));
  EXPECT_EQ(untouched.At(1, 1), 5.0f);
  EXPECT_EQ(plain.GetAngle().NumRows(), 0);

  // Centre padding still gives a frame for no samples: 0 / 160 + 1 = 1.
  plain.Process(x.data(), 0);
  EXPECT_EQ(plain.GetOutput().NumRows(), 1);

  SpectrumProcessor parts(512, 160, 0, 0, 1);
  EXPECT_TRUE(parts.SetRealMagNeeded());
  parts.Process(x.data(), 16000);
  MatrixFloat real, imag;
  ASSERT_TRUE(parts.GetRealPart(real));
  ASSERT_TRUE(parts.GetImagPart(imag));
  ASSERT_EQ(real.NumRows(), 101);
  ASSERT_EQ(real.NumCols(), 257);
  const MatrixFloat angle = parts.GetAngle();
  const MatrixFloat magnitude = parts.GetOutput();
  ASSERT_EQ(angle.NumRows(), 101);
  for (int f = 0; f < 101; f += 5) {
    for (int k = 0; k < 257; ++k) {
      const double re = real.At(f, k), im = imag.At(f, k);
      EXPECT_NEAR(angle.At(f, k), std::atan2(im, re), 1e-6) << f << " " << k;
      EXPECT_NEAR(magnitude.At(f, k), std::sqrt(re * re + im * im),
                  1e-6 * (1 + magnitude.At(f, k)));
    }
  }
}

TEST(SpectrumProcessorTest, AnUnknownPadTypeGivesNoFrames) {
  const std::vector<float> x = Chirp(4000);
  SpectrumProcessor processor(512, 160, 0, 5, 0);
  // Parts are requested here so that the empty angle below comes from the refused padding and not
  // from a missing request.
  processor.SetRealMagNeeded();
  kivo_test::LogCapture capture;
  processor.Process(x.data(), 4000);
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"wrong pad type: 5.\n"});
  EXPECT_EQ(processor.NumFrames(), 0);
  EXPECT_EQ(processor.GetOutput().NumRows(), 0);
  EXPECT_EQ(processor.GetAngle().NumRows(), 0);
}

TEST(SpectrumProcessorTest, ProcessFramesTakesUnpaddedFrames) {
  const std::vector<float> x = Chirp(2048);
  SpectrumProcessor whole(512, 256, 0, 2, 0);
  whole.Process(x.data(), 2048);
  const MatrixFloat all = whole.GetOutput();
  // Pad type 2 adds no samples, so (2048 - 512) / 256 + 1 = 7 frames fit and the last, starting at
  // 1536, ends exactly at 2048.
  ASSERT_EQ(all.NumRows(), 7);

  SpectrumProcessor frames(512, 256, 0, 2, 0);
  frames.SetRealMagNeeded();
  for (int f = 0; f < 7; ++f) {
    frames.ProcessFrames(x.data() + f * 256, 1);
    const MatrixFloat one = frames.GetOutput();
    ASSERT_EQ(one.NumRows(), 1);
    ASSERT_EQ(one.NumCols(), 257);
    for (int k = 0; k < 257; ++k) EXPECT_EQ(one.At(0, k), all.At(f, k));
  }
  EXPECT_EQ(frames.GetAngle().NumCols(), 257);
  // Reset clears the results but keeps the request for parts: the getter still succeeds and hands
  // back zero rows.
  frames.Reset();
  MatrixFloat real;
  EXPECT_TRUE(frames.GetRealPart(real));
  EXPECT_EQ(real.NumRows(), 0);
  EXPECT_EQ(frames.GetOutput().NumRows(), 0);
}

TEST(SpectrumProcessorTest, InverseRestoresThePaddedInputWholeAndFrameByFrame) {
  const std::vector<float> x = Chirp(4000);
  SpectrumProcessor processor(256, 64, 0, 0, 1, true);
  processor.SetRealMagNeeded();
  processor.Process(x.data(), 4000);
  MatrixFloat real, imag;
  processor.GetRealPart(real);
  processor.GetImagPart(imag);
  // 4000 / 64 + 1 = 63 frames; the last covers 3968 to 4223 of the 4256 padded samples.
  const int frames = processor.NumFrames();
  std::vector<float> whole(4256);
  ASSERT_TRUE(processor.InverseFrames(real, imag, whole.data(), 4256, frames, 129, -1));
  for (int i = 0; i < 4000; ++i) ASSERT_NEAR(whole[128 + i], x[i], 1e-5f) << i;

  // A streaming caller: one-row matrices, each frame at its own position;
  // the first hop of every frame is final once it has been added.
  std::vector<float> stream(4256, 0.0f);
  for (int f = 0; f < frames; ++f) {
    MatrixFloat r(1, 129), m(1, 129);
    for (int k = 0; k < 129; ++k) {
      r.At(0, k) = real.At(f, k);
      m.At(0, k) = imag.At(f, k);
    }
    if (f * 64 + 256 > 4256) break;
    ASSERT_TRUE(processor.InverseFrames(r, m, stream.data() + f * 64, 256, 1, 129, f));
  }
  // The comparison ends at position 3927, before the last frame's start at 3968, so each sample
  // lies in a hop that later frames have already completed.
  for (int i = 0; i < 3800; ++i) ASSERT_NEAR(stream[128 + i], x[i], 1e-5f) << i;
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// Rebuilds the signal from magnitude and phase rows, one frame per call. The last argument is
// false just for frame 0, which has no earlier frame to overlap. With 24 frames, positions from
// 3072 on are reached by the last frame alone, so the check stops at 3027.
TEST(SpectrumProcessorTest, HalfOverlapStreamingInverseRestoresTheSignal) {
  const std::vector<float> x = Chirp(3000);
  for (int window : {1, 3}) {
    SpectrumProcessor processor(256, 128, 0, 0, window);
    processor.SetRealMagNeeded();
    processor.Process(x.data(), 3000);
    const MatrixFloat magnitude = processor.GetOutput();
    const MatrixFloat phase = processor.GetAngle();
    const int frames = processor.NumFrames();
    std::vector<float> out(static_cast<size_t>(frames) * 128 + 256, 0.0f);
    std::vector<float> mag_row(129), phase_row(129);
    for (int f = 0; f < frames; ++f) {
      for (int k = 0; k < 129; ++k) {
        mag_row[k] = magnitude.At(f, k);
        phase_row[k] = phase.At(f, k);
      }
      ASSERT_TRUE(processor.InverseFrameFixedOverlap(mag_row.data(), phase_row.data(),
                                                     out.data() + f * 128, 129, f > 0));
    }
    // Input sample i sits at 128 + i of the centre-padded signal.
    for (int i = 0; i < 2900; ++i) ASSERT_NEAR(out[128 + i], x[i], 1e-4f) << window << " " << i;
  }
}

}  // namespace
}  // namespace kivo
