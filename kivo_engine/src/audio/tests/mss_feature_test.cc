// The separation feature: chunk counts, the raw waveform frames and their
// empty tail slots, spectra that give back the frame's STFT, the checked
// waveform copy and what Reset keeps.
#include "kivo_engine/src/audio/mss_feature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

std::vector<float> Ramp(int n) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = std::sin(0.001f * i) + 1e-6f * i;
  return x;
}

TEST(MssFeatureTest, ChunksCoverTheFrames) {
  const struct {
    int samples;
    int frames;
    int chunks;
  } cases[] = {
      {255 * 512, 256, 1}, {256 * 512, 257, 2}, {299 * 512, 300, 2}, {0, 1, 1}, {100, 1, 1}};
  for (const auto& c : cases) {
    MusicSourceSeparationFeature f(2048, 512, 2048, 0, 3, false);
    EXPECT_EQ(f.NumFrames(c.samples), c.frames) << c.samples;
    const std::vector<float> x = Ramp(c.samples);
    f.Process(x.data(), c.samples);
    EXPECT_EQ(f.ChunkNum(), c.chunks) << c.samples;
    EXPECT_EQ(f.GetMagnitude().NumRows(), c.frames) << c.samples;
  }
}

// 131072 samples: 257 frames, two chunks. Chunk 0 holds frames 0 .. 251
// exactly as the input has them (no window, no centring), its last four
// slots and the whole of chunk 1 stay zero.
TEST(MssFeatureTest, WaveformFramesAndSpectra) {
  constexpr int kN = 2048, kHop = 512, kSamples = 131072;
  const std::vector<float> x = Ramp(kSamples);
  MusicSourceSeparationFeature f(kN, kHop, kN, 0, 3, true);
  f.Process(x.data(), kSamples);
  int dims[3] = {}, count = 0;
  f.GetWaveShape(dims, count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(dims[0], 2);
  EXPECT_EQ(dims[1], 256);
  EXPECT_EQ(dims[2], kN);
  f.GetSpectrumShape(dims, count);
  EXPECT_EQ(dims[2], 1025);

  const int len = 2 * 256 * kN;
  std::vector<float> wave(static_cast<size_t>(len), -7.0f);
  ASSERT_EQ(f.CopyWave(wave.data(), len), 0);
  for (int slot = 0; slot < 512; ++slot) {
    const bool filled = slot < 252;
    for (int k = 0; k < kN; ++k) {
      const float want = filled ? x[static_cast<size_t>(slot * kHop + k)] : 0.0f;
      ASSERT_EQ(wave[static_cast<size_t>(slot) * kN + k], want) << slot << " " << k;
    }
  }

  // Magnitude and phase give back the STFT's real and imaginary parts.
  const MatrixFloat mag = f.GetMagnitude();
  const MatrixFloat phase = f.GetOutput();
  ASSERT_EQ(mag.NumRows(), 257);
  ASSERT_EQ(mag.NumCols(), 1025);
  ASSERT_EQ(phase.NumRows(), 257);
  SpectrumProcessor p(kN, kHop, kN, 0, 3);
  p.SetRealMagNeeded();
  p.Process(x.data(), kSamples);
  for (int t : {0, 1, 128, 256}) {
    for (int b = 0; b < 1025; b += 7) {
      const double re = p.Real().At(t, b), im = p.Imag().At(t, b);
      const double scale = 1e-5 * (std::hypot(re, im) + 1e-3);
      EXPECT_NEAR(mag.At(t, b) * std::cos(phase.At(t, b)), re, scale) << t << " " << b;
      EXPECT_NEAR(mag.At(t, b) * std::sin(phase.At(t, b)), im, scale) << t << " " << b;
    }
  }
}

// A frame longer than four hops reaches past the signal in the last
// slots: it keeps zeros there and nothing is read beyond the input.
TEST(MssFeatureTest, LongFramesStopAtTheSignalEnd) {
  const std::vector<float> x = Ramp(100);
  MusicSourceSeparationFeature f(64, 8, 64, 0, 0, true);
  f.Process(x.data(), 100);
  ASSERT_EQ(f.NumFrames(), 13);
  std::vector<float> wave(256 * 64, -1.0f);
  ASSERT_EQ(f.CopyWave(wave.data(), 256 * 64), 0);
  for (int slot = 0; slot < 256; ++slot) {
    for (int k = 0; k < 64; ++k) {
      const int from = slot * 8 + k;
      const float want = slot < 9 && from < 100 ? x[static_cast<size_t>(from)] : 0.0f;
      ASSERT_EQ(wave[static_cast<size_t>(slot * 64 + k)], want) << slot << " " << k;
    }
  }
}

// A copy of the wrong length, or without a waveform, is refused and leaves
// the destination alone (never a copy of the asked length).
TEST(MssFeatureTest, CopyWaveChecksAndReset) {
  const std::vector<float> x = Ramp(4096);
  MusicSourceSeparationFeature with(256, 64, 256, 0, 3, true);
  with.Process(x.data(), 4096);  // 65 frames, one chunk
  const int len = 256 * 256;
  std::vector<float> dst(static_cast<size_t>(len) + 1, 3.0f);
  {
    kivo_test::LogCapture log;
    EXPECT_EQ(with.CopyWave(dst.data(), len + 1), -1);
    EXPECT_EQ(with.CopyWave(dst.data(), len - 1), -1);
    EXPECT_EQ(with.CopyWave(nullptr, len), -1);
    EXPECT_EQ(log.Take().size(), 3u);
  }
  for (float v : dst) ASSERT_EQ(v, 3.0f);

  kivo_test::LogCapture log;
  MusicSourceSeparationFeature without(256, 64, 256, 0, 3, false);
  without.Process(x.data(), 4096);
  EXPECT_FALSE(without.HasWave());
  EXPECT_EQ(without.CopyWave(dst.data(), len), -1);
  EXPECT_EQ(dst[0], 3.0f);

  with.Reset();
  EXPECT_EQ(with.GetMagnitude().NumRows(), 0);
  EXPECT_EQ(with.GetOutput().NumCols(), 0);
  EXPECT_FALSE(with.HasWave());
  EXPECT_EQ(with.CopyWave(dst.data(), len), -1);
  int dims[3] = {}, count = 0;
  with.GetWaveShape(dims, count);
  EXPECT_EQ(dims[0], 1);
  EXPECT_EQ(log.Take().size(), 2u);
}

}  // namespace
}  // namespace kivo
