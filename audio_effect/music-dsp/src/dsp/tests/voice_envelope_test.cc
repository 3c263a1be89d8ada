#include "music_dsp/dsp/voice_envelope.h"

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

EnvelopeGeneratorSettings settings() {
  EnvelopeGeneratorSettings s;
  s.attackMs = 1.0f;
  s.decayMs = 1.0f;
  s.sustainLevel = 0.5f;
  s.releaseMs = 2.0f;
  return s;
}

// 1 kHz: one sample per millisecond.
struct Pair {
  Pair() : envelope(settings()), generator(settings()) {
    envelope.setSampleRate(1000.0);
    generator.setSampleRate(1000.0);
  }
  VoiceEnvelope envelope;
  EnvelopeGenerator generator;
};

TEST(VoiceEnvelope, WithoutTheFlagFollowsTheGenerator) {
  Pair p;
  for (int i = 0; i < 20; ++i) {
    const float gate = i < 8 ? 1.0f : 0.0f;
    EXPECT_EQ(p.envelope.process(gate), p.generator.setGate(gate)) << i;
  }
}

TEST(VoiceEnvelope, TheFlagHoldsAReleaseUntilCleared) {
  Pair p;
  p.envelope.setReleaseHold(true);
  // Attack, decay and sustain run as usual with the gate open.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.envelope.process(1.0f), p.generator.setGate(1.0f)) << i;
  EXPECT_FLOAT_EQ(p.envelope.getValue(), 0.5f);
  for (int i = 0; i < 50; ++i) EXPECT_FLOAT_EQ(p.envelope.process(0.0f), 0.5f) << i;
  p.envelope.setReleaseHold(false);
  float value = 1.0f;
  for (int i = 0; i < 10; ++i) value = p.envelope.process(0.0f);
  EXPECT_EQ(value, 0.0f);

  // Idle is not the release: a held idle envelope stays at 0.
  VoiceEnvelope idle(settings());
  idle.setSampleRate(1000.0);
  idle.setReleaseHold(true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(idle.process(0.0f), 0.0f);
  SustainPedalEnvelope alias(settings());
  EXPECT_FALSE(alias.isReleaseHold());
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
