// The free-decay tracker on a slowly falling tail heard well above the noise,
// whose block energies spread as a reverberant tail's do: a block of a few
// milliseconds holds few independent components of a tail whose energy lies
// in the speech band, so its energy is spread like a chi-square of a few
// degrees of freedom, with dips deeper than its peaks.
#include <gtest/gtest.h>

#include <random>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/free_decay_tracker.h"

namespace webrtcimported {
namespace {

// Render in bursts of 60 active blocks and pauses of `pause` silent ones;
// in each pause but the first the capture's tail falls by `decay` per block
// from the echo's level, each block's energy the tail's times a chi-square of
// `degrees` degrees of freedom over its mean, into a noise 60 dB below the
// echo. With `talker_from` >= 0 a voice 10 dB over the echo talks into
// every pause with a tail from that block on.
float DecayOfSpreadTail(float decay, int degrees, int pause, int bursts, int talker_from = -1) {
  FreeDecayTracker tracker;
  std::mt19937 rng(3);
  std::normal_distribution<float> component(0.f, 1.f);
  auto spread = [&] {
    float sum = 0.f;
    for (int i = 0; i < degrees; ++i) {
      const float c = component(rng);
      sum += c * c;
    }
    return sum / static_cast<float>(degrees);
  };
  constexpr float kEcho = 1e9f;
  constexpr float kNoise = kEcho * 1e-6f;
  for (int burst = 0; burst < bursts; ++burst) {
    for (int block = 0; block < 60; ++block) tracker.Update(1e9f, kEcho * spread(), 1, true);
    // The first pause follows a word too soft to leave a tail above the
    // noise, which shows the capture's floor.
    float tail = burst == 0 ? 0.f : kEcho;
    for (int block = 0; block < pause; ++block) {
      tail *= decay;
      float capture = tail * spread() + kNoise;
      if (burst > 0 && talker_from >= 0 && block >= talker_from) capture += 10.f * kEcho * spread();
      tracker.Update(0.f, capture, 1, true);
    }
  }
  return tracker.Decay();
}

// A single block of the tail's spread that stands 10 dB over the run's
// deepest dip is no new sound: the pauses of a long room's first seconds
// give its decay, where such a block threw each whole pause away and left
// the decay unmeasured.
TEST(FreeDecayTrackerSpreadTest, TheTailsOwnSpreadIsNoOnset) {
  for (int degrees : {4, 8}) {
    for (float decay : {0.95f, 0.96f, 0.97f}) {
      SCOPED_TRACE(testing::Message() << degrees << " degrees, decay " << decay);
      EXPECT_NEAR(DecayOfSpreadTail(decay, degrees, 70, 6), decay, 0.015f);
    }
  }
}

// A voice that talks into every pause still keeps those pauses from being
// read as free decays.
TEST(FreeDecayTrackerSpreadTest, AVoiceInThePausesIsStillAnOnset) {
  EXPECT_EQ(DecayOfSpreadTail(0.96f, 8, 70, 6, 7), 0.f);
}

}  // namespace
}  // namespace webrtcimported
