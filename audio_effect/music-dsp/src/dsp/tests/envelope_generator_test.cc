/*
 * Steps the envelope one gate value at a time and follows its stage and level through attack,
 * decay, sustain, release delay, release and idle. In a running ramp setGate returns the level
 * from before the step and then advances, so getValue afterwards is already one step ahead.
 * Several expectations rest on that offset. A rate of 1000 Hz is often used because one
 * millisecond is then one step.
 */
#include "music_dsp/dsp/envelope_generator.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

EnvelopeGenerator make(EnvelopeGeneratorSettings settings, double rate) {
  EnvelopeGenerator envelope(settings);
  envelope.setSampleRate(rate);
  return envelope;
}

TEST(EnvelopeGenerator, LinearAttackStepsAndClampsOnTheLastStep) {
  EnvelopeGeneratorSettings settings;
  settings.attackMs = 1.0f;
  EnvelopeGenerator envelope = make(settings, 48000.0);
  EXPECT_EQ(envelope.getStage(), EnvelopeGenerator::kIdle);
  float expected = 0.0f;
  for (int i = 0; i < 49; ++i) {
    // The first call returns 0 and moves the level to 1/48. Adding 1/48 in single precision 48
    // times ends just short of 1, so the attack needs a 49th step.
    EXPECT_FLOAT_EQ(envelope.setGate(1.0f), expected) << i;
    expected = std::min(1.0f, expected + 1.0f / 48.0f);
    if (i < 48) {
      EXPECT_EQ(envelope.getStage(), EnvelopeGenerator::kAttack) << i;
    }
  }
  // The 49th step passed 1 and was clamped; sustain 1 skips the decay.
  EXPECT_EQ(envelope.getValue(), 1.0f);
  EXPECT_EQ(envelope.getStage(), EnvelopeGenerator::kSustain);
  EXPECT_EQ(envelope.setGate(1.0f), 1.0f);
}

TEST(EnvelopeGenerator, ZeroTimesJumpAtOnce) {
  // The defaults have zero times and a sustain of 1, so both gate edges take effect within the
  // same call.
  EnvelopeGenerator envelope = make({}, 48000.0);
  EXPECT_EQ(envelope.setGate(1.0f), 1.0f);  // attack 0: 1 from the first call
  EXPECT_EQ(envelope.setGate(0.5f), 1.0f);  // 0.5 counts as on
  EXPECT_EQ(envelope.getStage(), EnvelopeGenerator::kSustain);
  EXPECT_EQ(envelope.setGate(0.0f), 0.0f);  // release delay 0 and release 0
  EXPECT_EQ(envelope.getStage(), EnvelopeGenerator::kIdle);
  EXPECT_EQ(envelope.setGate(0.0f), 0.0f);
}

TEST(EnvelopeGenerator, CurvedAttackLandsOnOneAndIsConcave) {
  EnvelopeGeneratorSettings settings;
  settings.curve = 1;
  settings.attackCurvature = 0.31536f;  // ratio 0.3
  settings.attackMs = 100.0f;
  EnvelopeGenerator envelope = make(settings, 1000.0);
  std::vector<float> values;
  // This call returns the level from before the first step, so it is not recorded. values[k] is
  // then the level after k + 1 steps, and values[99] is the end of the 100-step attack.
  envelope.setGate(1.0f);
  for (int i = 0; i < 100; ++i) values.push_back(envelope.setGate(1.0f));
  EXPECT_NEAR(values[99], 1.0f, 1e-6f);
  EXPECT_EQ(envelope.getStage(), EnvelopeGenerator::kSustain);
  // Rises fastest at the start.
  EXPECT_GT(values[1] - values[0], values[50] - values[49]);
  EXPECT_GT(values[50] - values[49], values[98] - values[97]);
  EXPECT_LT(values[98], 1.0f);
}

TEST(EnvelopeGenerator, DecayReleaseDelayAndRelease) {
  EnvelopeGeneratorSettings settings;
  settings.decayMs = 4.0f;
  settings.sustainLevel = 0.5f;
  settings.releaseDelayMs = 10.0f;
  settings.releaseMs = 5.0f;
  EnvelopeGenerator envelope = make(settings, 1000.0);
  // The attack takes no time, the decay needs four steps of 0.125 from 1 to 0.5, and the other
  // calls stay in sustain.
  for (int i = 0; i < 10; ++i) envelope.setGate(1.0f);
  EXPECT_EQ(envelope.getStage(), EnvelopeGenerator::kSustain);
  EXPECT_FLOAT_EQ(envelope.getValue(), 0.5f);
  // The release delay of 10 ms is ten calls at the sustain level. The tenth already switches the
  // stage, but the level first moves on the call after it.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FLOAT_EQ(envelope.setGate(0.0f), 0.5f) << i;
    EXPECT_FLOAT_EQ(envelope.getValue(), 0.5f) << i;
  }
  EXPECT_EQ(envelope.getStage(), EnvelopeGenerator::kRelease);
  envelope.setGate(0.0f);
  // The release covers 0.5 in five steps, so the first one leads to 0.4.
  EXPECT_FLOAT_EQ(envelope.getValue(), 0.4f);
  // Four more steps of 0.1 leave a float rounding residue; the next lands on 0.
  for (int i = 0; i < 4; ++i) envelope.setGate(0.0f);
  EXPECT_LT(envelope.getValue(), 1e-6f);
  envelope.setGate(0.0f);
  EXPECT_EQ(envelope.getValue(), 0.0f);
  EXPECT_EQ(envelope.getStage(), EnvelopeGenerator::kIdle);
}

TEST(EnvelopeGenerator, GateDuringReleaseRestartsFromTheCurrentValue) {
  EnvelopeGeneratorSettings settings;
  settings.attackMs = 10.0f;
  settings.releaseMs = 10.0f;
  EnvelopeGenerator envelope = make(settings, 1000.0);
  // Ten steps of 0.1, with room for a rounding step, bring the level to 1. Five release steps of
  // 0.1 then bring it to 0.5.
  for (int i = 0; i < 12; ++i) envelope.setGate(1.0f);
  for (int i = 0; i < 5; ++i) envelope.setGate(0.0f);
  const float from = envelope.getValue();
  EXPECT_NEAR(from, 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(envelope.setGate(1.0f), from);  // no jump
  // The new attack spreads the remaining 0.5 over its full ten steps, so it climbs by 0.05 per
  // step and not by the 0.1 of an attack from zero.
  EXPECT_NEAR(envelope.getValue(), from + 0.5f / 10.0f, 1e-6f);
}

TEST(EnvelopeGenerator, SettersClampAndRejectABadRate) {
  EnvelopeGenerator envelope = make({}, 48000.0);
  envelope.setSustainLevel(1.7f);
  EXPECT_EQ(envelope.getSustainLevel(), 1.0f);
  envelope.setAttackCurvature(-3.0f);
  EXPECT_EQ(envelope.getAttackCurvature(), 0.0f);
  envelope.setReleaseMs(-5.0f);
  EXPECT_EQ(envelope.getReleaseMs(), 0.0f);
  // A NaN time becomes 0, as a negative one does.
  envelope.setDecayMs(std::nanf(""));
  EXPECT_EQ(envelope.getDecayMs(), 0.0f);
  for (const double rate : {0.0, -1.0, std::nan("")}) {
    try {
      envelope.setSampleRate(rate);
      ADD_FAILURE() << rate;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Sample rate must be > 0");
    }
  }
  // The rejected rates must leave the earlier valid rate in place.
  EXPECT_EQ(envelope.getSampleRate(), 48000.0);
  // A huge time saturates instead of overflowing the sample count.
  envelope.setAttackMs(1e30f);
  envelope.setGate(1.0f);
  EXPECT_EQ(envelope.getStage(), EnvelopeGenerator::kAttack);
}

// Wherever isSteady holds, a step returns that value and leaves the stage
// and value as they were, through attack, decay, sustain, release and idle,
// linear and curved.
TEST(EnvelopeGenerator, SteadyMeansTheStepChangesNothing) {
  for (int curve : {0, 1}) {
    EnvelopeGeneratorSettings settings;
    settings.curve = curve;
    settings.attackCurvature = settings.decayCurvature = settings.releaseCurvature = 0.5f;
    settings.attackMs = 1.0f;
    settings.decayMs = 2.0f;
    settings.sustainLevel = 0.6f;
    settings.releaseMs = 1.0f;
    EnvelopeGenerator envelope = make(settings, 48000.0);
    int steadySteps = 0;
    for (int i = 0; i < 1200; ++i) {
      const float gate = i < 600 ? 1.0f : 0.0f;
      float value = -1.0f;
      // The question is asked with the same gate that the next call gets, and the stage and level
      // are saved before that call, since setGate changes both.
      const bool steady = envelope.isSteady(gate, &value);
      const int stage = envelope.getStage();
      const float before = envelope.getValue();
      const float out = envelope.setGate(gate);
      // Only a yes is tested. A no where nothing would have moved is allowed, apart from the
      // minimum count below.
      if (!steady) continue;
      ++steadySteps;
      ASSERT_EQ(out, value) << i;
      ASSERT_EQ(envelope.getStage(), stage) << i;
      ASSERT_EQ(envelope.getValue(), before) << i;
    }
    // The gate is on for 600 steps and off for 600, so more than 600 steady steps cannot come from
    // one half alone.
    EXPECT_GT(steadySteps, 600) << curve;  // sustain and idle both reached
  }
}

TEST(EnvelopeGenerator, UnknownCurveStandsStill) {
  EnvelopeGeneratorSettings settings;
  settings.curve = 7;
  settings.attackMs = 10.0f;
  EnvelopeGenerator envelope = make(settings, 1000.0);
  // The gate still starts the attack stage, but without a known curve the level never leaves 0.
  EXPECT_EQ(envelope.setGate(1.0f), 0.0f);
  EXPECT_EQ(envelope.getValue(), 0.0f);
  EXPECT_EQ(envelope.getStage(), EnvelopeGenerator::kAttack);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
