// PCEN: the smoothing coefficient per rate, the whole-spectrogram path
// against a double-precision loop (always at the 22050 Hz coefficient,
// idempotent, zero on silence), and the frame path carrying its state,
// frame by frame equal to the whole path on espeak-ng speech.
#include "kivo_engine/src/audio/pcen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/common/audio_helpers.h"

namespace kivo {
namespace {

// The three expected values have seven decimals, so 5e-7 accepts only a coefficient that rounds to
// them. The coefficient falls as the rate rises.
TEST(PcenFeatureTest, SmoothingCoefficientPerRate) {
  struct Case {
    int rate;
    float b;
  };
  for (const Case c : {Case{22050, 0.0563894f}, Case{44100, 0.0286068f}, Case{16000, 0.0768640f}}) {
    EXPECT_NEAR(PcenFeature::SmoothingCoefficient(c.rate), c.b, 5e-7) << c.rate;
    // The frame shift plays no part.
    EXPECT_NEAR(PcenFeature(2048, 100, 0, 0, 0, 128, c.rate).smoothing_coefficient(), c.b, 5e-7);
  }
}

// M_j = b E_j + (1 - b) M_{j-1} with M_{-1} = 1; P = sqrt(2) ((1 + E (1e-6 +
// M)^-0.98 / 2)^0.5 - 1), per band, in double.
std::vector<std::vector<double>> Reference(const MatrixFloat& mel, double b) {
  // Indexed [frame][band], like the matrix, although the loops run band by band so that each band
  // carries its own smoother through time.
  std::vector<std::vector<double>> out(mel.NumRows(), std::vector<double>(mel.NumCols()));
  for (int m = 0; m < mel.NumCols(); ++m) {
    double smoothed = 1.0;
    for (int f = 0; f < mel.NumRows(); ++f) {
      const double e = mel.At(f, m);
      // The smoother takes in the current frame before the gain is computed. With E = 1 in the
      // first frame, M stays at 1, the gain is about 1 and the result is sqrt(2) (sqrt(1.5) - 1),
      // about 0.318.
      smoothed = b * e + (1.0 - b) * smoothed;
      const double g = std::pow(1e-6 + smoothed, -0.98);
      out[f][m] = std::sqrt(2.0) * (std::sqrt(1.0 + e * g / 2.0) - 1.0);
    }
  }
  return out;
}

TEST(PcenFeatureTest, ComputeSmoothsAtTheCoefficientOf22050AndRepeats) {
  constexpr int kMels = 40;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(0.0f, 3.0f);
  MatrixFloat spectrogram(60, 1025);
  for (int f = 0; f < 60; ++f) {
    // The drop to a hundredth at frame 30 makes the smoothers decay at a visible rate. On steady
    // noise both coefficients would settle near the same mean and be hard to tell apart.
    for (int k = 0; k < 1025; ++k) spectrogram.At(f, k) = d(rng) * (f < 30 ? 1.0f : 0.01f);
  }
  PcenFeature pcen(2048, 441, 0, 0, 0, kMels, 44100);
  pcen.Compute(spectrogram);
  const MatrixFloat first = pcen.GetOutput();
  ASSERT_EQ(first.NumRows(), 60);
  ASSERT_EQ(first.NumCols(), kMels);
  EXPECT_EQ(pcen.NumFrames(), 60);
  EXPECT_EQ(pcen.FeatureDim(), kMels);
  // Same rate, sizes and band count as the PCEN object, so the reference differs from it only in
  // the smoothing.
  MelSpectrum mel(44100, 2048, 441, 0, 0, 0, kMels, 0.0f, 0.0f, 0, true, true);
  mel.Compute(spectrogram);
  for (const double b : {0.0563894, 0.0286068}) {
    const auto expected = Reference(mel.Output(), b);
    double worst = 0.0;
    for (int f = 0; f < 60; ++f) {
      for (int m = 0; m < kMels; ++m) {
        // Relative error, with the divisor held at 1e-3 or more so that values near zero don't
        // inflate it: a difference of 1e-7 on an expected 1e-5 counts as 1e-4.
        worst = std::max(worst, std::fabs(first.At(f, m) - expected[f][m]) /
                                    std::max(1e-3, std::fabs(expected[f][m])));
      }
    }
    if (b > 0.05) {
      EXPECT_LT(worst, 5e-4) << "the whole path smooths at 22050 Hz";
    } else {
      EXPECT_GT(worst, 1e-2) << "not at the configured rate";
    }
  }
  // Bit-equal results need the smoother to start afresh in each Compute; state left by the quiet
  // second half would change the first frames.
  pcen.Compute(spectrogram);
  const MatrixFloat again = pcen.GetOutput();
  for (int f = 0; f < 60; ++f) {
    for (int m = 0; m < kMels; ++m) ASSERT_EQ(again.At(f, m), first.At(f, m));
  }
  // Silence gives 0 everywhere; a spectrogram of another width gives nothing.
  pcen.Compute(MatrixFloat(10, 1025));
  const MatrixFloat silent = pcen.GetOutput();
  ASSERT_EQ(silent.NumRows(), 10);
  for (int f = 0; f < 10; ++f) {
    for (int m = 0; m < kMels; ++m) ASSERT_EQ(silent.At(f, m), 0.0f);
  }
  // An FFT of 2048 has 1025 bins, so 513 is refused, and the ten silent frames of the call before
  // must not remain.
  pcen.Compute(MatrixFloat(10, 513));
  EXPECT_EQ(pcen.NumFrames(), 0);
  EXPECT_EQ(pcen.GetOutput().NumRows(), 0);
}

TEST(PcenFeatureSpeechTest, FrameByFrameEqualsTheWholeSignal) {
  std::string why;
  const std::vector<float> speech = kivo_test::SpeechAt(22050, &why);
  if (speech.empty()) GTEST_SKIP() << why;
  constexpr int kFft = 1024, kHop = 256, kMels = 64;
  // At 22050 Hz both paths smooth alike.
  PcenFeature whole(kFft, kHop, 0, kPadCenterReflect, kWindowPeriodicHann, kMels, 22050);
  whole.Process(speech.data(), static_cast<int>(speech.size()));
  const MatrixFloat expected = whole.GetOutput();
  // Centred frames: 22050 samples give 86 + 1 = 87.
  const int frames = static_cast<int>(speech.size()) / kHop + 1;
  ASSERT_EQ(expected.NumRows(), frames);

  // Half an FFT, 512 samples, is added at each end. The last frame starts at or before
  // speech.size(), so its 1024 samples stay inside the buffer.
  std::vector<float> padded(speech.size() + kFft);
  ReflectPad(speech.data(), padded.data(), static_cast<int>(speech.size()),
             static_cast<int>(padded.size()));
  PcenFeature stream(kFft, kHop, 0, kPadCenterReflect, kWindowPeriodicHann, kMels, 22050);
  double worst = 0.0, loudest = 0.0;
  size_t allocations = 0;
  for (int f = 0; f < frames; ++f) {
    kivo_test::AllocationCounter counter;
    stream.ProcessFrame(padded.data() + static_cast<size_t>(f) * kHop);
    // The first frame may still set up buffers and isn't counted. The counter stops before the
    // checks below, whose own allocations would otherwise be included.
    if (f > 0) allocations += counter.stop();
    ASSERT_EQ(stream.NumFrames(), 1);
    for (int m = 0; m < kMels; ++m) {
      const double want = expected.At(f, m);
      worst = std::max(worst, std::fabs(stream.GetOutput().At(0, m) - want) /
                                  std::max(1e-3, std::fabs(want)));
      // Guards against two all-zero outputs passing as equal.
      loudest = std::max(loudest, want);
    }
  }
  EXPECT_LT(worst, 1e-4);
  EXPECT_GT(loudest, 0.1);  // the voice is there
  EXPECT_EQ(allocations, 0u);

  // The state moves: the same frame twice differs, and again after a reset.
  const float* frame = padded.data() + static_cast<size_t>(frames / 2) * kHop;
  // Drops the state left by the whole signal, so that the first result below starts from the same
  // point as the one after the second reset.
  stream.Reset();
  stream.ProcessFrame(frame);
  const MatrixFloat once = stream.GetOutput();
  stream.ProcessFrame(frame);
  const MatrixFloat twice = stream.GetOutput();
  stream.Reset();
  stream.ProcessFrame(frame);
  const MatrixFloat reset = stream.GetOutput();
  bool moved = false;
  for (int m = 0; m < kMels; ++m) {
    // One differing band is enough, since a band without energy gives 0 whatever the state.
    moved = moved || once.At(0, m) != twice.At(0, m);
    EXPECT_EQ(reset.At(0, m), once.At(0, m));
  }
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace kivo
