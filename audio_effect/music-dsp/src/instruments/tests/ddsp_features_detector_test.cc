/*
 * Checks pitch and level analysis on synthetic signals, mostly a 220 Hz sine, whose right answers
 * are known in advance. The pitch state is driven alone first, then through the per-block
 * detector, and at the end together with the amplitude detector in the combined features detector.
 * Each object is prepared with a rate and framing before samples go in. Pitches are note numbers,
 * where 57 is 220 Hz, and they are compared in cents.
 */
#include "music_dsp/instruments/ddsp_features_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "audio_effect/music-dsp/src/instruments/tests/ddsp_test_network.h"
#include "common_util/testing/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> sine(double hz, double rate, std::size_t n, float amplitude = 0.5f) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
  }
  return x;
}

// Notes are counted in semitones, so a difference of 0.05 is 5 cents. The result is signed, and
// callers compare it with zero.
double cents(float note, float reference) { return 100.0 * (note - reference); }

TEST(DDSPPitchAnalysisState, DecimatesToAtMost32kHz) {
  struct Case {
    double rate;
    int factor;
  };
  // 96000 / 3 would already be 32000, yet 4 is expected: the factors here go 1, 2, 4. 64000 / 2
  // lands exactly on the limit and is not halved again.
  for (const Case c : {Case{16000.0, 1}, Case{32000.0, 1}, Case{44100.0, 2}, Case{48000.0, 2},
                       Case{64000.0, 2}, Case{96000.0, 4}}) {
    DDSPPitchAnalysisState state;
    state.prepare(c.rate, 1024, 256);
    EXPECT_EQ(state.getDecimationFactor(), c.factor) << c.rate;
    EXPECT_EQ(state.getDecimatedFrameSize(), 1024 / c.factor) << c.rate;
    EXPECT_DOUBLE_EQ(state.getDecimatedSampleRate(), c.rate / c.factor) << c.rate;
  }
}

TEST(DDSPPitchAnalysisState, FirstEstimateAtTheFrameSizeThenEveryHop) {
  DDSPPitchAnalysisState state;
  state.prepare(48000.0, 1024, 256);
  const std::vector<float> x = sine(220.0, 48000.0, 2100);
  std::vector<std::size_t> analysedAt;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Feeding one sample at a time ties each analysis to the exact sample that set it off; i + 1
    // is the number pushed so far.
    const auto before = state.getFramesAnalysed();
    state.pushSamples(kivocore::span<const float>(&x[i], 1));
    if (state.getFramesAnalysed() != before) analysedAt.push_back(i + 1);
  }
  // 1024 + 4 * 256 = 2048 is the last one due; the next would need 2304 samples and only 2100 are
  // fed.
  EXPECT_EQ(analysedAt, (std::vector<std::size_t>{1024, 1280, 1536, 1792, 2048}));

  // The same frames whatever the blocks; reset starts counting again.
  state.reset();
  // One sample short of a frame gives no estimate. The other 1077 bring the total to 2100 and
  // complete the same five frames within a single call.
  state.pushSamples(kivocore::span<const float>(x.data(), 1023));
  EXPECT_EQ(state.getFramesAnalysed(), 0);
  state.pushSamples(kivocore::span<const float>(x.data() + 1023, 1077));
  EXPECT_EQ(state.getFramesAnalysed(), 5);
}

TEST(DDSPPitchAnalysisState, EveryDecimationFindsA220HzSineWithin5Cents) {
  const float expected = 57.0f;  // 220 Hz
  std::vector<float> found;
  for (const double rate : {32000.0, 48000.0, 96000.0}) {
    DDSPPitchAnalysisState state;
    state.prepare(rate, 1024, 256);
    const std::vector<float> x = sine(220.0, rate, static_cast<std::size_t>(rate / 2));
    const float pitch = state.pushSamples(x);
    EXPECT_NEAR(cents(pitch, expected), 0.0, 5.0) << rate;
    found.push_back(pitch);
  }
  // The entries follow the order of the rates above: 1 is 48 kHz, 2 is 96 kHz.
  EXPECT_NEAR(cents(found[1], found[2]), 0.0, 5.0) << "decimation 2 against 4";
}

TEST(DDSPPitchAnalysisState, RefusesFramingItCannotAnalyse) {
  struct Case {
    double rate;
    int frame, hop;
  };
  // In order: a hop one longer than the frame, a zero hop, a frame of 4 that decimation by 2 would
  // leave with two samples, a zero rate, a NaN rate, and a frame of 65537 samples.
  for (const Case c :
       {Case{48000.0, 1024, 1025}, Case{48000.0, 1024, 0}, Case{48000.0, 4, 1},
        Case{0.0, 1024, 256}, Case{std::nan(""), 1024, 256}, Case{48000.0, (1 << 16) + 1, 256}}) {
    DDSPPitchAnalysisState state;
    EXPECT_THROW(state.prepare(c.rate, c.frame, c.hop), std::invalid_argument)
        << c.rate << " " << c.frame << " " << c.hop;
  }
}

TEST(DDSPPitchAnalysisState, BadSamplesCountAsSilence) {
  DDSPPitchAnalysisState clean, spoiled;
  clean.prepare(48000.0, 1024, 256);
  spoiled.prepare(48000.0, 1024, 256);
  std::vector<float> x = sine(220.0, 48000.0, 24000);
  clean.pushSamples(x);
  // The three samples sit early among 24000, so no frame near the end holds them. A NaN that
  // lingered in carried state would still show in the last estimate.
  x[3000] = std::numeric_limits<float>::quiet_NaN();
  x[3001] = std::numeric_limits<float>::infinity();
  x[3002] = 1e30f;
  spoiled.pushSamples(x);
  EXPECT_NEAR(cents(spoiled.getLatestEstimate(), clean.getLatestEstimate()), 0.0, 1.0);
}

TEST(DDSPPitchDetector, OneEstimatePerBlockWithoutAGlideWhenTheVoiceStarts) {
  DDSPPitchDetector detector;
  // With smoothing on, a pitch starting from the silent 0 would glide up towards 57; the first
  // voiced block must hold the estimate at once instead.
  detector.setSmoothingTimeConstant(10.0f);
  detector.prepare(48000.0, 1024, 256);
  detector.reset();
  EXPECT_EQ(detector.getLatencySamples(), 1024);

  std::vector<float> pitch(512), voicing(512);
  const std::vector<float> silence(512, 0.0f);
  detector.process(silence, pitch, voicing);
  for (std::size_t i = 0; i < 512; ++i) {
    ASSERT_EQ(pitch[i], 0.0f);
    ASSERT_EQ(voicing[i], 0.0f);
  }

  const std::vector<float> x = sine(220.0, 48000.0, 48000);
  std::size_t at = 0;
  float firstVoiced = 0.0f;
  // Stops at the first block whose first sample is voiced. If none is, firstVoiced stays 0 and the
  // assertion below reports it.
  while (at + 512 <= x.size()) {
    detector.process(kivocore::span<const float>(x.data() + at, 512), pitch, voicing);
    at += 512;
    if (voicing[0] == 1.0f) {
      firstVoiced = pitch[0];
      break;
    }
  }
  ASSERT_GT(firstVoiced, 0.0f) << "no voiced block";
  // The block's own estimate from its first sample, and on every sample.
  EXPECT_FLOAT_EQ(firstVoiced, detector.getAnalysisState().getLatestEstimate());
  for (std::size_t i = 0; i < 512; ++i) {
    ASSERT_FLOAT_EQ(pitch[i], firstVoiced) << i;
    ASSERT_EQ(voicing[i], 1.0f) << i;
  }
  // Its frame still holds some of the silence before the tone.
  EXPECT_NEAR(cents(firstVoiced, 57.0f), 0.0, 25.0);
}

TEST(DDSPAmplitudeDetector, FollowsTheRectifiedInputWithItsTimeConstant) {
  DDSPAmplitudeDetector detector;
  detector.setEnvelopeTimeConstant(10.0f);
  detector.prepare(48000.0);
  // A full-scale square wave rectifies to a constant 1.
  std::vector<float> x(960), level(960);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i / 10) % 2 == 0 ? 1.0f : -1.0f;
  EXPECT_EQ(detector.process(x, level), 960);
  // Sample 479 closes the first 480 samples, which are 10 ms at 48 kHz, or one time constant.
  // Sample 959 closes the second: 1 - exp(-2), about 86 %.
  EXPECT_NEAR(level[479], 1.0 - std::exp(-1.0), 1e-3);  // 10 ms: 63 %
  EXPECT_NEAR(level[959], 1.0 - std::exp(-2.0), 1e-3);

  // A bad sample counts as silence and leaves nothing behind.
  std::vector<float> bad = {std::numeric_limits<float>::quiet_NaN(), 1e30f,
                            -std::numeric_limits<float>::infinity()};
  std::vector<float> out(3);
  detector.process(bad, out);
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    // 1e30 is finite, so only this bound shows that it was not taken into the envelope.
    ASSERT_LE(v, 1.0f);
  }
  detector.reset();
  // The level stood near 0.86 before the reset, so an exact 0 shows that the envelope state was
  // cleared and not merely decaying.
  detector.process(std::vector<float>(3, 0.0f), out);
  EXPECT_EQ(out[2], 0.0f);
}

// The constructor checks the framing, so a test can wrap this call alone in EXPECT_THROW, without
// a prepare.
std::unique_ptr<DDSPFeaturesDetector> makeFeatures(const DDSPEffectConfig& config) {
  return std::make_unique<DDSPFeaturesDetector>(std::make_unique<DDSPPitchDetector>(),
                                                std::make_unique<DDSPAmplitudeDetector>(), config);
}

TEST(DDSPFeaturesDetector, RefusesAHopLongerThanTheFrame) {
  DDSPEffectConfig config = ddsp_test::effectConfig();
  config.pitch_detector_hop_size = config.pitch_detector_frame_size + 1;
  EXPECT_THROW(makeFeatures(config), std::invalid_argument);
  config.pitch_detector_hop_size = 0;
  EXPECT_THROW(makeFeatures(config), std::invalid_argument);
  config.pitch_detector_hop_size = config.pitch_detector_frame_size;
  EXPECT_NO_THROW(makeFeatures(config));
}

TEST(DDSPFeaturesDetector, LevelIsDelayedByThePitchFrameAndNothingAllocates) {
  DDSPEffectConfig config = ddsp_test::effectConfig();
  config.amp_detector_envelope_time_constant_ms = 0.0f;  // the level is |x|
  auto features = makeFeatures(config);
  features->prepare(48000.0, 512);
  features->reset();
  EXPECT_EQ(features->getLatencySamples(), 1024);

  const std::vector<float> x = sine(220.0, 48000.0, 4096);
  std::vector<float> voicing(4096), pitch(4096), level(4096);
  // Created after prepare and after the buffers, so that only the eight process calls are
  // measured.
  kivo_test::AllocationCounter counter;
  for (std::size_t at = 0; at < x.size(); at += 512) {
    DDSPFeaturesProcessData data{kivocore::span<const float>(x.data() + at, 512),
                                 kivocore::span<float>(voicing.data() + at, 512),
                                 kivocore::span<float>(pitch.data() + at, 512),
                                 kivocore::span<float>(level.data() + at, 512)};
    features->process(data);
  }
  EXPECT_EQ(counter.stop(), 0u);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The level is held back by the 1024 samples a pitch frame needs, which keeps the two in step;
    // until then the output is 0. With no smoothing the values match exactly.
    const float expected = i < 1024 ? 0.0f : std::fabs(x[i - 1024]);
    ASSERT_EQ(level[i], expected) << i;
  }
  EXPECT_EQ(voicing.back(), 1.0f);
  EXPECT_NEAR(cents(pitch.back(), 57.0f), 0.0, 5.0);
}

}  // namespace
}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
