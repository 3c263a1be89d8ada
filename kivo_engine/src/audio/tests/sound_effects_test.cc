// SoundEffects over SoundTouch: the expected output ratio of rate, tempo
// and pitch, flushed output lengths (approximate: they vary with the
// library's version), a pitch shift measured by DFT, samples held back
// until a later call, output equal to the library driven directly with the
// same settings, interleaved stereo, refused settings, Reset dropping
// what is held, and bad samples that never poison what follows.
#include "kivo_engine/src/audio/sound_effects.h"

#include <gtest/gtest.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"

namespace kivo {
namespace {

std::vector<float> Flushed(SoundEffects& fx, const std::vector<float>& x) {
  return fx.Process(x.data(), static_cast<int>(x.size()), true, true);
}

// The frequency of the largest DFT bin of n samples from the middle of y.
double PeakHz(const std::vector<float>& y, int rate, size_t n) {
  const size_t start = (y.size() - n) / 2;
  std::vector<double> segment(y.begin() + static_cast<std::ptrdiff_t>(start),
                              y.begin() + static_cast<std::ptrdiff_t>(start + n));
  for (size_t i = 0; i < n; ++i) segment[i] *= 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
  const std::vector<double> power = kivo_test::DftPower(segment);
  const size_t peak =
      static_cast<size_t>(std::max_element(power.begin(), power.end()) - power.begin());
  return static_cast<double>(peak) * rate / static_cast<double>(n);
}

TEST(SoundEffectsTest, OutputRatioAndFlushedLengths) {
  struct Case {
    int rate, target;
    float tempo_percent, semitones;
    float ratio;
  };
  for (const Case c : {Case{16000, 44100, 0, 0, 2.7562499f}, Case{22050, 44100, 0, 0, 2.0f},
                       Case{44100, 44100, 0, 0, 1.0f}, Case{44100, 44100, 100, 0, 0.5f},
                       Case{44100, 44100, 0, 12, 1.0f}, Case{44100, 22050, 0, -5, 0.5f}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " -> " << c.target << ", tempo " << c.tempo_percent
                                    << " %, pitch " << c.semitones);
    SoundEffects fx(c.rate, 1, c.tempo_percent, c.semitones, c.target);
    ASSERT_TRUE(fx.valid());
    EXPECT_FLOAT_EQ(fx.output_ratio(), c.ratio);
    const std::vector<float> x = kivo_test::Sine(440.0, c.rate, 2 * c.rate);
    const std::vector<float> y = Flushed(fx, x);
    const double expected = static_cast<double>(x.size()) * c.ratio;
    // Within 1 % (2 % where the tempo changes, as the overlap-add rounds
    // its sequences).
    EXPECT_NEAR(static_cast<double>(y.size()), expected,
                (c.tempo_percent != 0 ? 0.02 : 0.01) * expected);
  }
}

TEST(SoundEffectsTest, TwelveSemitonesUpMovesA440ToA880) {
  constexpr int kRate = 44100;
  constexpr size_t kDft = 2048;
  SoundEffects fx(kRate, 1, 0, 12, kRate);
  ASSERT_TRUE(fx.valid());
  const std::vector<float> x = kivo_test::Sine(440.0, kRate, kRate);
  const std::vector<float> y = Flushed(fx, x);
  ASSERT_GT(y.size(), kDft * 4);
  const double bin = static_cast<double>(kRate) / kDft;
  EXPECT_NEAR(PeakHz(x, kRate, kDft), 440.0, bin);
  EXPECT_NEAR(PeakHz(y, kRate, kDft), 880.0, bin);
}

TEST(SoundEffectsTest, WithoutFlushTheHeldSamplesComeLater) {
  SoundEffects fx(16000, 1, 0, 0, 44100);
  const std::vector<float> x = kivo_test::Sine(440.0, 16000, 1600);
  const std::vector<float> first = fx.Process(x.data(), static_cast<int>(x.size()), false, false);
  EXPECT_LT(static_cast<double>(first.size()), 1600 * 2.75625);
  const std::vector<float> rest = fx.Process(nullptr, 0, true, false);
  EXPECT_NEAR(static_cast<double>(first.size() + rest.size()), 1600 * 2.75625,
              0.01 * 1600 * 2.75625);
  // One receive per call without flush: never more than a block.
  const std::vector<float> long_input = kivo_test::Sine(440.0, 16000, 16000);
  SoundEffects again(16000, 1, 0, 0, 44100);
  const std::vector<float> block =
      again.Process(long_input.data(), static_cast<int>(long_input.size()), false, false);
  EXPECT_EQ(block.size(), static_cast<size_t>(SoundEffects::kBufferSize));
  // Reset drops what is held: a new signal starts from an empty pipeline.
  again.Reset();
  const std::vector<float> fresh = Flushed(again, x);
  SoundEffects reference(16000, 1, 0, 0, 44100);
  EXPECT_EQ(fresh, Flushed(reference, x));
}

// Slowed ten times, what the pipeline still holds when the flush comes
// fills more than one receive block; a flushed call hands it all over.
TEST(SoundEffectsTest, FlushReturnsEverythingEvenBeyondABlock) {
  SoundEffects fx(16000, 1, -90, 0, 16000);
  ASSERT_TRUE(fx.valid());
  const std::vector<float> x = kivo_test::Sine(440.0, 16000, 8000);
  const std::vector<float> y = Flushed(fx, x);
  const double expected = 8000.0 * fx.output_ratio();
  EXPECT_NEAR(static_cast<double>(y.size()), expected, 0.02 * expected);
  // Nothing is left ready behind it.
  EXPECT_TRUE(fx.Process(nullptr, 0, false, false).empty());
}

// The same settings, in the same order, on the library itself: the
// block-wise feeding and the receives change no sample.
TEST(SoundEffectsTest, EqualsTheLibraryDrivenDirectly) {
  constexpr int kRate = 16000;
  std::string why;
  std::vector<float> x = kivo_test::SpeechAt(kRate, &why);
  if (x.empty()) x = kivo_test::Sine(300.0, kRate, 3 * kRate);
  SoundEffects fx(kRate, 1, 10, 3, 44100);
  const std::vector<float> ours = Flushed(fx, x);

  soundtouch::SoundTouch st;
  st.setSampleRate(kRate);
  st.setChannels(1);
  st.setSetting(SETTING_USE_QUICKSEEK, 0);
  st.setSetting(SETTING_USE_AA_FILTER, 1);
  st.setSetting(SETTING_SEQUENCE_MS, 40);
  st.setSetting(SETTING_SEEKWINDOW_MS, 15);
  st.setSetting(SETTING_OVERLAP_MS, 8);
  st.setTempoChange(10.0);
  st.setRate(static_cast<double>(static_cast<float>(kRate * 1.0 / 44100)));
  st.setPitchSemiTones(3.0);
  st.putSamples(x.data(), static_cast<unsigned>(x.size()));
  std::vector<float> theirs, block(8192);
  unsigned got;
  while ((got = st.receiveSamples(block.data(), 8192)) != 0) {
    theirs.insert(theirs.end(), block.begin(), block.begin() + got);
  }
  st.flush();
  while ((got = st.receiveSamples(block.data(), 8192)) != 0) {
    theirs.insert(theirs.end(), block.begin(), block.begin() + got);
  }
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_EQ(ours, theirs);
}

TEST(SoundEffectsTest, StereoFramesStayInterleaved) {
  constexpr int kRate = 22050;
  SoundEffects fx(kRate, 2, 0, 0, 44100);
  ASSERT_TRUE(fx.valid());
  const std::vector<float> left = kivo_test::Sine(440.0, kRate, kRate);
  std::vector<float> x(2 * left.size());
  for (size_t i = 0; i < left.size(); ++i) x[2 * i] = left[i], x[2 * i + 1] = -left[i];
  const std::vector<float> y = Flushed(fx, x);
  ASSERT_EQ(y.size() % 2, 0u);
  EXPECT_NEAR(static_cast<double>(y.size()), 2.0 * x.size(), 0.01 * 2.0 * x.size());
  for (size_t i = 0; i < y.size(); i += 2) ASSERT_NEAR(y[i], -y[i + 1], 1e-6f) << i;
}

TEST(SoundEffectsTest, RefusesSettingsTheLibraryCannotRun) {
  struct Case {
    int rate, channels;
    float tempo, semitones;
    int target;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case c :
       {Case{0, 1, 0, 0, 44100}, Case{16000, 1, 0, 0, 0}, Case{16000, 0, 0, 0, 44100},
        Case{16000, 17, 0, 0, 44100}, Case{16000, 1, -100, 0, 44100}, Case{16000, 1, 0, nan, 44100},
        Case{16000, 1, nan, 0, 44100}, Case{16000, 1, 0, 200, 44100}, Case{8, 1, 0, 0, 192000}}) {
    SoundEffects fx(c.rate, c.channels, c.tempo, c.semitones, c.target);
    EXPECT_FALSE(fx.valid());
    const std::vector<float> x(1000, 0.1f);
    EXPECT_TRUE(fx.Process(x.data(), 1000, true, true).empty());
  }
  SoundEffects fx(16000, 1, 0, 0, 44100);
  EXPECT_TRUE(fx.Process(nullptr, 100, true, false).empty());
  const std::vector<float> x(10, 0.1f);
  EXPECT_TRUE(fx.Process(x.data(), -1, true, false).empty());
}

TEST(SoundEffectsTest, BadSamplesEnterAsSilence) {
  constexpr int kRate = 16000;
  std::vector<float> x = kivo_test::Sine(440.0, kRate, kRate);
  for (size_t i = 4000; i < 4100; ++i) x[i] = std::numeric_limits<float>::quiet_NaN();
  x[5000] = std::numeric_limits<float>::infinity();
  x[6000] = 1e30f;
  SoundEffects fx(kRate, 1, 20, 2, 44100);
  const std::vector<float> y = Flushed(fx, x);
  ASSERT_GT(y.size(), 30000u);
  for (size_t i = 0; i < y.size(); ++i) ASSERT_TRUE(std::fabs(y[i]) < 2.0f) << i << ": " << y[i];
}

}  // namespace
}  // namespace kivo
