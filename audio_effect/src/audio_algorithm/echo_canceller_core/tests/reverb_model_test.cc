// The reverb models, the tail response and the adaptive decay estimate.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_reverb_history.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/free_decay_tracker.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_reverb_power_model.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/reverb_power_model.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/reverb_tail_estimator.h"
#include "common_util/testing/allocation_counter.h"

namespace webrtcimported {
namespace {

using Spectrum = std::array<float, kFftLengthBy2Plus1>;

Spectrum Filled(float value) {
  Spectrum s;
  s.fill(value);
  return s;
}

TEST(ReverbPowerModelTest, DecayAndScaling) {
  ReverbPowerModel model;
  Spectrum out = Filled(1.f);
  model.AddReverbFlat(Filled(2.f), 0.5f, 0.5f, out);
  EXPECT_EQ(model.reverb(), Filled(0.5f));
  EXPECT_EQ(out, Filled(1.5f));
  // A decay of 0 or less freezes the model but still adds it.
  for (float decay : {0.f, -0.3f}) {
    out = Filled(0.f);
    model.AddReverbShaped(Filled(100.f), Filled(1.f), decay, out);
    EXPECT_EQ(model.reverb(), Filled(0.5f));
    EXPECT_EQ(out, Filled(0.5f));
  }
  Spectrum scaling = Filled(0.f);
  scaling[3] = 2.f;
  model.AddReverbShaped(Filled(1.f), scaling, 1.f, out);
  EXPECT_EQ(model.reverb()[3], 2.5f);
  EXPECT_EQ(model.reverb()[4], 0.5f);
  model.Reset();
  EXPECT_EQ(model.reverb(), Filled(0.f));
}

TEST(EchoReverbHistoryTest, EchoDecaysAfterLeavingTheFilter) {
  const size_t kLength = 4;
  const struct {
    size_t delay;
    float factor;  // the decay for the delay, 0.5 ^ (L - D)
  } kCases[] = {{kLength, 1.f}, {kLength + 70, 1.f}, {2, 0.25f}, {0, 0.0625f}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.delay);
    EchoReverbHistory history(kLength);
    Spectrum out;
    // The first L calls read the zeros the ring was reset to.
    for (size_t call = 0; call < kLength; ++call) {
      Spectrum echo = Filled(call == 0 ? 8.f : 0.f);
      history.AddEchoReverb(echo, c.delay, 0.5f, echo);  // echo and output are one array
      EXPECT_EQ(echo, Filled(call == 0 ? 8.f : 0.f));
    }
    out = Filled(0.f);
    history.AddEchoReverb(Filled(0.f), c.delay, 0.5f, out);
    EXPECT_FLOAT_EQ(out[10], 8.f * c.factor * 0.5f);
  }
}

TEST(RenderReverbPowerModelTest, SpectrumAtTheDelayPlusTheOlderOnesReverb) {
  SpectrumRing ring(10);
  for (int i = 0; i < ring.size; ++i)
    ring.buffer[static_cast<size_t>(i)] = Filled(static_cast<float>(i));
  ring.read = 4;
  RenderReverbPowerModel model;
  Spectrum out;
  model.Apply(ring, 2, 0.5f, out);
  EXPECT_EQ(out, Filled(6.f + 0.5f * 7.f));
  model.Apply(ring, 2, 0.f, out);
  EXPECT_EQ(out, Filled(6.f + 0.5f * 7.f));
}

TEST(ReverbTailResponseTest, ScalesTheDirectPathByTheTailRatio) {
  std::vector<Spectrum> response(9, Filled(0.f));
  response[2] = Filled(4.f);
  response[8] = Filled(1.f);
  ReverbTailResponse tail;
  tail.Update(response, 2, -1.f, false);
  tail.Update(response, 2, 1.f, true);
  EXPECT_EQ(tail.GetReverbFrequencyResponse(), Filled(0.f));
  tail.Update(response, 2, 1.f, false);
  // Average decay 0.2 * (0.25 - 0).
  EXPECT_FLOAT_EQ(tail.GetReverbFrequencyResponse()[20], 4.f * 0.05f);
  // A dip between two neighbours is filled to their mean.
  response[2][30] = 0.f;
  tail.Update(response, 2, 1.f, false);
  const Spectrum& shaped = tail.GetReverbFrequencyResponse();
  EXPECT_FLOAT_EQ(shaped[30], 0.5f * (shaped[29] + shaped[31]));
  // A direct path without energy above bin 0 pulls the ratio to 0.
  response[2] = Filled(0.f);
  response[2][0] = 5.f;
  for (int i = 0; i < 50; ++i) tail.Update(response, 2, 1.f, false);
  EXPECT_LT(tail.GetReverbFrequencyResponse()[0], 5.f * 1e-3f);
}

// A quality of 0 (the first instantaneous ERLE after a reset, not yet rated)
// leaves the shape as it was: after a delay change the direct path sits in
// another block of the filter, and the ratio learnt against the old one
// times the new block's response would drop the tail fiftyfold at once. A
// rated quality then learns again.
TEST(ReverbTailResponseTest, AnUnratedQualityKeepsTheShape) {
  std::vector<Spectrum> response(9, Filled(0.f));
  response[2] = Filled(4.f);
  response[8] = Filled(1.f);
  ReverbTailResponse tail;
  for (int i = 0; i < 40; ++i) tail.Update(response, 2, 1.f, false);
  const float learnt = tail.GetReverbFrequencyResponse()[20];
  ASSERT_NEAR(learnt, 1.f, 0.01f);
  // The new filter: its direct block (0) weak so far, the tail the same.
  std::vector<Spectrum> moved(9, Filled(0.f));
  moved[0] = Filled(0.08f);
  moved[1] = Filled(3.f);
  moved[8] = Filled(1.f);
  for (int i = 0; i < 10; ++i) tail.Update(moved, 0, 0.f, false);
  EXPECT_NEAR(tail.GetReverbFrequencyResponse()[20] / learnt, 1.f, 1e-6f);
  for (int i = 0; i < 40; ++i) tail.Update(moved, 1, 1.f, false);
  EXPECT_NEAR(tail.GetReverbFrequencyResponse()[20], 1.f, 0.01f);
}

// An impulse response of L partitions: a direct path in block 1 and a tail
// from block 2 on whose energy falls by `decay` per block, coefficient by
// coefficient, with random signs.
std::vector<float> DecayingResponse(size_t blocks, float decay, float direct = 0.5f) {
  std::vector<float> h(blocks * kFftLengthBy2, 0.f);
  std::mt19937 rng(4);
  h[kFftLengthBy2 + 10] = direct;
  const float per_tap = std::pow(decay, 0.5f / kFftLengthBy2);
  float amplitude = 0.1f;
  for (size_t i = 2 * kFftLengthBy2; i < h.size(); ++i) {
    h[i] = (rng() & 1) ? amplitude : -amplitude;
    amplitude *= per_tap;
  }
  return h;
}

// A negative default length asks for the adaptive decay, starting at its size.
EchoCanceller3Config AdaptiveConfig(size_t blocks, float initial_decay = 0.83f) {
  EchoCanceller3Config config;
  config.filter.main.length_blocks = blocks;
  config.echo_path_strength.default_len = -initial_decay;
  return config;
}

TEST(ReverbDecayTrackerTest, FixedDecayByDefault) {
  ReverbDecayTracker tracker{EchoCanceller3Config()};
  const std::vector<float> h = DecayingResponse(9, 0.5f);
  for (int block = 0; block < 1000; ++block) tracker.Update(h, 1.f, 1, true, false);
  EXPECT_FLOAT_EQ(tracker.Decay(), 0.83f);
}

TEST(ReverbDecayTrackerTest, AdaptiveDecayFollowsTheTail) {
  // Downwards from 0.83 (by at most 3 % per pass) and upwards from 0.2.
  const struct {
    float decay, initial;
  } kCases[] = {{0.5f, 0.83f}, {0.7f, 0.83f}, {0.8f, 0.2f}, {0.6f, 0.2f}};
  for (const auto& [decay, initial] : kCases) {
    SCOPED_TRACE(decay);
    ReverbDecayTracker tracker(AdaptiveConfig(12, initial));
    const std::vector<float> h = DecayingResponse(12, decay);
    int passes = 0;
    for (int block = 0; block < 20000 && std::fabs(tracker.Decay() - decay) > 0.05f; ++block) {
      tracker.Update(h, 1.f, 1, true, false);
      ASSERT_GE(tracker.Decay(), 0.02f);
      ASSERT_LE(tracker.Decay(), 0.95f);
      passes = block / 9;
    }
    EXPECT_NEAR(tracker.Decay(), decay, 0.05f);
    std::printf("decay %.2f from %.2f: within 0.05 after about %d passes\n", decay, initial,
                passes);
  }
}

TEST(ReverbDecayTrackerTest, UnusableEstimatesLeaveTheDecay) {
  const std::vector<float> h = DecayingResponse(12, 0.5f);
  const struct {
    const char* what;
    int delay;
    bool usable;
    bool stationary;
    size_t length;
    float direct;
  } kCases[] = {
      {"no delay", 0, true, false, 12, 0.5f},     {"delay past L - 4", 9, true, false, 12, 0.5f},
      {"not usable", 1, false, false, 12, 0.5f},  {"stationary", 1, true, true, 12, 0.5f},
      {"wrong length", 1, true, false, 11, 0.5f}, {"peak energy of 100", 1, true, false, 12, 10.f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ReverbDecayTracker tracker(AdaptiveConfig(12));
    std::vector<float> filter = DecayingResponse(12, 0.5f, c.direct);
    filter.resize(c.length * kFftLengthBy2);
    for (int block = 0; block < 500; ++block)
      tracker.Update(filter, 1.f, c.delay, c.usable, c.stationary);
    EXPECT_FLOAT_EQ(tracker.Decay(), 0.83f);
  }
  // A quality of -1 never starts a pass.
  ReverbDecayTracker tracker(AdaptiveConfig(12));
  for (int block = 0; block < 500; ++block) tracker.Update(h, -1.f, 1, true, false);
  EXPECT_FLOAT_EQ(tracker.Decay(), 0.83f);
}

// Short and long filters: no sizer sections below nine blocks, exactly nine
// sections at 18, more beyond.
TEST(ReverbDecayTrackerTest, AnyValidFilterLengthRunsWithoutFault) {
  for (size_t blocks : {1u, 4u, 8u, 9u, 18u, 19u, 50u}) {
    SCOPED_TRACE(blocks);
    ReverbTailEstimator estimator(AdaptiveConfig(blocks));
    const std::vector<float> h = DecayingResponse(std::max<size_t>(blocks, 2), 0.6f);
    std::vector<float> filter(h.begin(), h.begin() + static_cast<long>(blocks * kFftLengthBy2));
    const std::vector<Spectrum> response(blocks, Filled(1.f));
    for (int block = 0; block < 400; ++block)
      estimator.Update(filter, response, 1.f, 1, true, false);
    EXPECT_GE(estimator.ReverbDecay(), 0.02f);
    EXPECT_LE(estimator.ReverbDecay(), 0.95f);
  }
}

// Render in bursts of 60 active blocks, each followed by a pause of 200
// silent ones. The capture is the echo while the render plays and, once it
// stops, a tail falling by `decay` per block with the block-to-block spread
// of a reverberant tail (about +-2 dB) into a noise 45 dB below the echo.
// With `nearend`, every other pause has a voice from its 10th block on, as
// loud as the echo. With `double_talk`, from the middle burst on a talker
// found by the double-talk detector talks over the render, 6 dB over the
// echo, and its last syllable dies away into the pause at 0.7 per block.
struct DecayScene {
  float decay;
  bool nearend = false;
  bool converged = true;
  bool bad_samples = false;
  int pause = 200;
  bool double_talk = false;
};

float RunFreeDecays(const DecayScene& scene, int bursts = 20) {
  FreeDecayTracker tracker;
  std::mt19937 rng(5);
  std::normal_distribution<float> spread(0.f, 0.25f);
  constexpr float kEcho = 1e9f;
  constexpr float kNoise = kEcho * 3e-5f;
  for (int burst = 0; burst < bursts; ++burst) {
    const bool talking = scene.double_talk && 2 * burst >= bursts;
    for (int block = 0; block < 60; ++block) {
      if (talking) tracker.NoteNearEnd();
      tracker.Update(1e9f, kEcho * std::exp(spread(rng)) * (talking ? 5.f : 1.f), 1,
                     scene.converged);
    }
    float tail = kEcho;
    float talker = talking ? 4.f * kEcho : 0.f;
    for (int block = 0; block < scene.pause; ++block) {
      tail *= scene.decay;
      talker *= 0.7f;
      float capture = (tail + talker) * std::exp(spread(rng)) + kNoise;
      if (scene.nearend && burst % 2 == 1 && block >= 10) capture += kEcho;
      if (scene.bad_samples && block == 20) capture = std::numeric_limits<float>::quiet_NaN();
      tracker.Update(0.f, capture, 1, scene.converged);
    }
  }
  return tracker.Decay();
}

// The decay the capture shows in the render's pauses is measured, whatever
// its rate, and a near end talking into some pauses or over the render, a
// bad sample or an unknown alignment (no converged filter) does not make it
// up.
TEST(FreeDecayTrackerTest, MeasuresTheTailsDecayInRenderPauses) {
  for (float decay : {0.8f, 0.9f, 0.94f, 0.96f}) {
    SCOPED_TRACE(decay);
    EXPECT_NEAR(RunFreeDecays({decay}), decay, 0.01f);
    EXPECT_NEAR(RunFreeDecays({decay, true}), decay, 0.01f);
    EXPECT_NEAR(RunFreeDecays({decay, false, true, false, 200, true}), decay, 0.01f);
    EXPECT_NEAR(RunFreeDecays({decay, false, true, true}), decay, 0.01f);
    EXPECT_EQ(RunFreeDecays({decay, false, false}), 0.f);
  }
  // Too little seen yet, and a room ringing longer than the model allows.
  EXPECT_EQ(RunFreeDecays({0.9f}, 1), 0.f);
  EXPECT_FLOAT_EQ(RunFreeDecays({0.985f}), 0.97f);
}

TEST(ReverbTailEstimatorTest, AllocatesNothingPerBlock) {
  ReverbTailEstimator estimator(AdaptiveConfig(20));
  const std::vector<float> h = DecayingResponse(20, 0.6f);
  const std::vector<Spectrum> response(20, Filled(1.f));
  estimator.Update(h, response, 1.f, 1, true, false);
  kivo_test::AllocationCounter counter;
  for (int block = 0; block < 500; ++block) estimator.Update(h, response, 1.f, 1, true, false);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace webrtcimported
