#include "audio_effect/src/audio_algorithm/onset_detection/onset_detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio_effect/src/dsplib/fft/fft.h"

namespace {

std::vector<float> Frame(size_t start, double frequency) {
  std::vector<float> x(512);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * (start + i) / 16000.0));
  }
  return x;
}

TEST(OnsetDetectionTest, SilenceScoresZero) {
  OnsetDetection analyser;
  const std::vector<float> silence(512, 0.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(analyser.computeFrame(silence), 0.0f);
}

// A steady tone is what the phase prediction expects: once two frames of
// history exist its score collapses against the score of its start.
TEST(OnsetDetectionTest, ASteadyToneScoresFarBelowItsStart) {
  OnsetDetection analyser;
  const double frequency = 1000.0;  // a whole number of cycles per hop
  const float start = analyser.computeFrame(Frame(0, frequency));
  analyser.computeFrame(Frame(256, frequency));
  for (size_t hop = 2; hop < 8; ++hop) {
    EXPECT_LT(analyser.computeFrame(Frame(256 * hop, frequency)), 0.01f * start) << hop;
  }
}

// The detection function from phases: atan2 per bin and the sine of the
// second difference, the definition the analyser's products must match.
class PhaseReference {
 public:
  explicit PhaseReference(OnsetDetection& windowOwner)
      : window_(windowOwner), fft_(512), spectrum_(257), m1_(257), p1_(257), p2_(257) {}

  float computeFrame(std::vector<float> frame) {
    window_.applyWindow(frame);
    fft_.forward(frame.data(), spectrum_.data());
    float sum = 0.0f;
    std::vector<float> phases(257);
    for (size_t k = 0; k < 257; ++k) {
      const float m = std::hypot(spectrum_[k].re, spectrum_[k].im);
      phases[k] = std::atan2(spectrum_[k].im, spectrum_[k].re);
      const float d = m - m1_[k];
      const float s = m * std::sin(phases[k] - 2.0f * p1_[k] + p2_[k]);
      sum += (k == 0 || k == 256 ? 1.0f : 2.0f) * std::sqrt(d * d + s * s);
      m1_[k] = m;
    }
    p2_ = p1_;
    p1_ = phases;
    return sum;
  }

 private:
  OnsetDetection& window_;
  ostrel::FFT fft_;
  std::vector<ostrel::FFT::Complex> spectrum_;
  std::vector<float> m1_, p1_, p2_;
};

// Bursts of noise and tones with silent frames between, hop by hop: every
// value within float rounding of the phase form.
TEST(OnsetDetectionTest, ProductsMatchThePhaseForm) {
  OnsetDetection analyser;
  PhaseReference reference(analyser);
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> x(256 * 80, 0.0f);
  for (size_t i = 0; i < x.size(); ++i) {
    const size_t section = i / 2048;
    if (section % 3 == 1) continue;  // silence, exact zeros
    const float decay = std::exp(-static_cast<float>(i % 2048) / 600.0f);
    x[i] = decay * (section % 3 == 0 ? noise(random) : 0.5f * std::sin(0.07f * i));
  }
  for (size_t start = 0; start + 512 <= x.size(); start += 256) {
    std::vector<float> frame(x.begin() + start, x.begin() + start + 512);
    const float ours = analyser.computeFrame(frame);
    const float expected = reference.computeFrame(frame);
    EXPECT_NEAR(ours, expected, 1e-4f * std::max(1.0f, expected)) << start;
  }
}

TEST(OnsetDetectionTest, HannWindowIsSymmetricAndZeroAtTheEnds) {
  OnsetDetection analyser;
  std::vector<float> ones(512, 1.0f);
  analyser.applyWindow(ones);
  EXPECT_EQ(ones[0], 0.0f);
  EXPECT_NEAR(ones[511], 0.0f, 1e-6f);
  for (size_t i = 0; i < 256; ++i) EXPECT_NEAR(ones[i], ones[511 - i], 1e-6f) << i;
  EXPECT_NEAR(ones[255], 1.0f, 1e-4f);
}

}  // namespace
