// The beat-tracking feature: version 2's streamed log filtered parts equal
// the whole-signal extractor with the same padding, its shape, a pad type it
// cannot stream, explicit window lengths, and versions 0 and 1 with their
// chroma and PCEN parts joined, taken in stretches with the values of whole
// spectrograms.
#include "kivo_engine/src/audio/beat_tracking_feature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/madmon_feature.h"
#ifndef KIVO_ANDROID_TRIM
#include "kivo_engine/src/audio/chroma.h"
#include "kivo_engine/src/audio/pcen.h"
#endif
#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/audio/tests/same_bits.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

const std::vector<int> kSizes = {1024, 2048, 4096};

// A second of noise bursts every quarter second.
std::vector<float> Bursts() {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> x(44100, 0.0f);
  for (size_t i = 0; i < x.size(); ++i) {
    if (i % 11025 < 1000) x[i] = d(rng);
  }
  return x;
}

// Columns [offset, offset + expected.cols) of got against expected.
double Worst(const MatrixFloat& got, int offset, const MatrixFloat& expected) {
  double worst = 0.0;
  for (int f = 0; f < expected.NumRows(); ++f) {
    for (int j = 0; j < expected.NumCols(); ++j) {
      worst = std::max(worst,
                       std::fabs(static_cast<double>(got.At(f, offset + j)) - expected.At(f, j)));
    }
  }
  return worst;
}

TEST(BeatTrackingFeatureTest, Version2StreamsTheLogFilteredParts) {
  const std::vector<float> x = Bursts();
  for (const int pad : {kPadCenterReflect, kPadCenterZeros}) {
    SCOPED_TRACE(pad);
    BeatTrackingFeature feature(2, kSizes, {}, 441, pad, kWindowPeriodicHann, 0, 0);
    EXPECT_EQ(feature.WindowLengths(), kSizes);
    feature.Process(x.data(), static_cast<int>(x.size()));
    const MatrixFloat out = feature.GetOutput();
    ASSERT_EQ(out.NumRows(), 101);
    ASSERT_EQ(out.NumCols(), 314);
    EXPECT_EQ(feature.NumFrames(), 101);
    EXPECT_EQ(feature.FeatureDim(), 314);
    int offset = 0;
    for (const int size : kSizes) {
      MadmomFeatureExtractor whole(size, 441, 0, pad, kWindowPeriodicHann);
      whole.Process(x.data(), static_cast<int>(x.size()));
      EXPECT_LT(Worst(out, offset, whole.GetOutput()), 1e-6) << size;
      offset += whole.FeatureDim();
    }
  }
  // Explicit window lengths replace the frame sizes position by position.
  const std::vector<int> windows = {800, 1600, 3000};
  BeatTrackingFeature windowed(2, kSizes, windows, 441, kPadCenterReflect, kWindowPeriodicHann,
                               0, 0);
  windowed.Process(x.data(), static_cast<int>(x.size()));
  const MatrixFloat out = windowed.GetOutput();
  int offset = 0;
  for (size_t i = 0; i < kSizes.size(); ++i) {
    MadmomFeatureExtractor whole(kSizes[i], 441, windows[i], kPadCenterReflect,
                                 kWindowPeriodicHann);
    whole.Process(x.data(), static_cast<int>(x.size()));
    EXPECT_LT(Worst(out, offset, whole.GetOutput()), 1e-6) << kSizes[i];
    offset += whole.FeatureDim();
  }
}

TEST(BeatTrackingFeatureTest, UnusableSettingsLeaveTheirPartsEmpty) {
  const std::vector<float> x = Bursts();
  {
    BeatTrackingFeature feature(2, kSizes, {}, 441, kPadNone, 1, 0, 0);
    kivo_test::LogCapture capture;
    feature.Process(x.data(), static_cast<int>(x.size()));
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>(3, "wrong pad type: 2.\n"));
    EXPECT_EQ(feature.NumFrames(), 0);
    EXPECT_EQ(feature.GetOutput().NumRows(), 0);
  }
  // Frame sizes no spectrum takes add nothing; the others keep their rows.
  for (const int version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    BeatTrackingFeature feature(version, {0, 1023, -8, 1 << 30, 2048}, {}, 441,
                                kPadCenterReflect, 1, 0, 0);
    kivo_test::LogCapture capture;
    feature.Process(x.data(), static_cast<int>(x.size()));
    EXPECT_EQ(feature.NumFrames(), 101);
    EXPECT_GE(feature.FeatureDim(), 90);
  }
  // No samples: one frame of silence.
  BeatTrackingFeature empty(2, kSizes, {}, 441, kPadCenterReflect, 1, 0, 0);
  empty.Process(nullptr, 0);
  EXPECT_EQ(empty.NumFrames(), 1);
  EXPECT_EQ(empty.FeatureDim(), 314);
}

#ifndef KIVO_ANDROID_TRIM
TEST(BeatTrackingFeatureTest, Versions0And1JoinChromaAndPcen) {
  const std::vector<float> x = Bursts();
  for (const int version : {0, 1}) {
    SCOPED_TRACE(version);
    BeatTrackingFeature feature(version, kSizes, {}, 441, kPadCenterReflect, kWindowPeriodicHann,
                                kPadCenterZeros, kWindowHann);
    feature.Process(x.data(), static_cast<int>(x.size()));
    const MatrixFloat out = feature.GetOutput();
    // 42 + 90 + 182 log filtered, 3 x 12 chroma, 128 PCEN.
    ASSERT_EQ(out.NumRows(), 101);
    ASSERT_EQ(out.NumCols(), 478);
    int offset = 0;
    for (const int size : kSizes) {
      // Version 0 takes the log filtered part from the inner settings'
      // spectrogram, version 1 from the outer one.
      SpectrumProcessor spectrum(size, 441, 0, version == 0 ? kPadCenterZeros : kPadCenterReflect,
                                 version == 0 ? kWindowHann : kWindowPeriodicHann);
      spectrum.Process(x.data(), static_cast<int>(x.size()));
      MadmomFeatureExtractor log_filter(size, 441, 0, 0, 0);
      log_filter.Compute(spectrum.Output());
      EXPECT_LT(Worst(out, offset, log_filter.GetOutput()), 1e-6) << size;
      offset += log_filter.FeatureDim();
    }
    // Chroma frames peak at 1 (or are silent); PCEN is non-negative.
    for (int f = 0; f < out.NumRows(); ++f) {
      for (int part = 0; part < 3; ++part) {
        float m = 0.0f;
        for (int c = 0; c < 12; ++c) m = std::max(m, out.At(f, offset + 12 * part + c));
        EXPECT_TRUE(m == 0.0f || std::fabs(m - 1.0f) < 1e-6) << f << " " << m;
      }
      for (int m = 0; m < 128; ++m) ASSERT_GE(out.At(f, offset + 36 + m), 0.0f);
    }
  }
  // Without a second frame size of 2048 the PCEN part stays empty and the
  // others keep their rows.
  BeatTrackingFeature small(1, {1024, 1024}, {}, 441, kPadCenterReflect, 1, 0, 0);
  {
    kivo_test::LogCapture capture;
    small.Process(x.data(), static_cast<int>(x.size()));
  }
  EXPECT_EQ(small.NumFrames(), 101);
  EXPECT_EQ(small.FeatureDim(), 42 + 42 + 12 + 12);
}

// Noise under a tone, long enough for three stretches of 256 frames.
std::vector<float> LongTone() {
  std::mt19937 rng(3);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> x(330000);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = d(rng) + 0.3f * std::sin(0.0627f * static_cast<float>(i));
  }
  return x;
}

// Versions 0 and 1 take every part a stretch of frames at a time (a
// 10-minute song once held 2.3 GB of whole spectrograms): the joined rows
// equal the parts of whole spectrograms bit for bit, for centred frames
// and for unpadded ones, whose frame count differs by size.
TEST(BeatTrackingFeatureTest, TonalVersionsInStretchesEqualWholeSpectrograms) {
  const std::vector<float> x = LongTone();
  const int n = static_cast<int>(x.size());
  const struct {
    int version, pad;
  } cases[] = {{0, kPadCenterReflect}, {1, kPadNone}};
  for (const auto& c : cases) {
    const int version = c.version;
    const int pad = c.pad;
    {
      SCOPED_TRACE(std::to_string(version) + " " + std::to_string(pad));
      BeatTrackingFeature feature(version, kSizes, {}, 441, pad, kWindowPeriodicHann,
                                  kPadCenterZeros, kWindowHann);
      feature.Process(x.data(), n);
      std::vector<MatrixFloat> logs, chromas;
      MatrixFloat pcen;
      int rows = n;
      for (size_t i = 0; i < kSizes.size(); ++i) {
        const int size = kSizes[i];
        SpectrumProcessor spectrum(size, 441, 0, pad, kWindowPeriodicHann);
        spectrum.Process(x.data(), n);
        SpectrumProcessor inner(size, 441, 0, kPadCenterZeros, kWindowHann);
        inner.Process(x.data(), n);
        MadmomFeatureExtractor log_filter(size, 441, 0, 0, 0);
        log_filter.Compute(version == 0 ? inner.Output() : spectrum.Output());
        logs.push_back(log_filter.GetOutput());
        Chroma chroma(size, 441, 0, 0, 0, 44100, 12);
        chroma.Compute(spectrum.Output());
        chromas.push_back(chroma.GetOutput());
        if (i == 1) {
          PcenFeature whole(2048, 441, 0, 0, 0, 128, 44100);
          whole.Compute(spectrum.Output());
          pcen = whole.GetOutput();
        }
        rows = std::min({rows, static_cast<int>(logs.back().NumRows()),
                         static_cast<int>(spectrum.Output().NumRows())});
      }
      const MatrixFloat out = feature.GetOutput();
      ASSERT_EQ(out.NumRows(), rows);
      ASSERT_GT(rows, 2 * 256);
      int offset = 0;
      std::vector<const MatrixFloat*> parts;
      for (const MatrixFloat& m : logs) parts.push_back(&m);
      for (const MatrixFloat& m : chromas) parts.push_back(&m);
      parts.push_back(&pcen);
      for (const MatrixFloat* part : parts) {
        for (int64_t c = 0; c < part->NumCols(); ++c) {
          ASSERT_EQ(std::memcmp(out.ColumnPtr(offset + c), part->ColumnPtr(c),
                                sizeof(float) * static_cast<size_t>(rows)),
                    0)
              << "column " << offset + c;
        }
        offset += static_cast<int>(part->NumCols());
      }
      EXPECT_EQ(out.NumCols(), offset);
    }
  }
}

// Chroma and PCEN on their own take the spectrogram in stretches too, with
// the values of the whole one.
TEST(BeatTrackingFeatureTest, ChromaAndPcenInStretchesEqualTheWholeSpectrogram) {
  const std::vector<float> x = LongTone();
  const int n = static_cast<int>(x.size());
  SpectrumProcessor spectrum(2048, 512, 0, kPadCenterZeros, kWindowHann);
  spectrum.Process(x.data(), n);
  ASSERT_GT(spectrum.Output().NumRows(), 2 * Chroma::kStretchFrames);
  Chroma streamed(2048, 512, 0, kPadCenterZeros, kWindowHann, 22050, 12);
  streamed.Process(x.data(), n);
  Chroma whole(2048, 512, 0, kPadCenterZeros, kWindowHann, 22050, 12);
  whole.Compute(spectrum.Output());
  EXPECT_TRUE(SameBits(streamed.GetOutput(), whole.GetOutput()));
  PcenFeature pcen_streamed(2048, 512, 0, kPadCenterZeros, kWindowHann, 128, 22050);
  pcen_streamed.Process(x.data(), n);
  PcenFeature pcen_whole(2048, 512, 0, kPadCenterZeros, kWindowHann, 128, 22050);
  pcen_whole.Compute(spectrum.Output());
  EXPECT_TRUE(SameBits(pcen_streamed.GetOutput(), pcen_whole.GetOutput()));
}
#endif

}  // namespace
}  // namespace kivo
