/*
 * Tests a synth voice from its parts upward: an oscillator group alone, then a filter and envelope
 * stage alone, then both joined in a voice. Settings are written through references into live
 * objects and picked up by a later render, so a test sets values, renders, then inspects the
 * samples or reads state back from the parts. Modulation is a constant LFO block, which lets the
 * expected pitch, pan, level or cutoff be worked out by hand. A tuning sweep over notes 21 to 108
 * and an allocation count close the set.
 */
#include "music_dsp/instruments/sub_synth_voice.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/testing/allocation_counter.h"
#include "sub_synth_test_support.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

using Testing::peakLevel;
using Testing::subSynthCollection;

// LFO 1 held at `lfo` for every sample of a block, LFO 2 at 0.
SubSynthModulationValues constantModulation(float lfo = 0.0f) {
  // A test picks the destination by writing routingAmounts[0][target] on the result; the first
  // index is the LFO. The arrays hold kBlock values, so one render call should ask for at most 512
  // samples.
  SubSynthModulationValues m;
  m.lfoValues[0].assign(kBlock, lfo);
  m.lfoValues[1].assign(kBlock, 0.0f);
  return m;
}

// A group built the way the synth builds it, rendered on its own.
struct Group {
  Group() {
    std::array<std::unique_ptr<DSP::WaveformOscillator>, 3> oscillators;
    for (auto& o : oscillators) o = std::make_unique<DSP::WaveformOscillator>(subSynthCollection(), 0);
    EnvelopeGeneratorSettings pitch;
    pitch.curve = 1;
    group = std::make_unique<SubSynthOscillatorGroup>(std::move(oscillators),
                                                      DSP::makeNoiseOscillator(0),
                                                      std::make_unique<DSP::EnvelopeGenerator>(pitch));
    // The group is prepared here because several tests render it directly, with no voice around it
    // to pass the sample rate on.
    group->prepare(kRate);
  }
  std::vector<StereoSample> render(const SubSynthModulationValues& m, int n, int note = 69,
                                   float gate = 1.0f, float velocity = 1.0f) {
    std::vector<StereoSample> out(static_cast<std::size_t>(n));
    group->render({m, out.data(), n, gate, note, velocity});
    return out;
  }
  std::unique_ptr<SubSynthOscillatorGroup> group;
};

// A prepared voice and raw views of its parts.
struct Voice {
  // The raw pointers are taken before ownership moves into the voice. Moving a unique_ptr leaves
  // the object where it is, so group and stage stay valid for as long as voice lives.
  Voice() {
    auto g = Group().group;
    group = g.get();
    auto s = std::make_unique<SubSynthVoiceSubtractiveStage>();
    stage = s.get();
    voice = std::make_unique<SubSynthVoice>(std::move(g), std::move(s));
    voice->prepare(kRate, kBlock);
  }
  // Renders n samples (any count) and returns the left channel.
  std::vector<float> render(int n, const SubSynthModulationValues& m = constantModulation()) {
    std::vector<float> left(static_cast<std::size_t>(n), 0.0f), right(left);
    // The voice was prepared for kBlock samples at most, so longer requests are cut up: 4800
    // samples become nine blocks of 512 and one of 192. Each block reads the modulation from its
    // start again, which makes no difference while the LFOs are constant.
    for (int at = 0; at < n; at += kBlock) {
      voice->render(m, {left.data() + at, right.data() + at}, std::min(kBlock, n - at));
    }
    return left;
  }
  SubSynthOscillatorGroup* group;
  SubSynthVoiceSubtractiveStage* stage;
  std::unique_ptr<SubSynthVoice> voice;
};

TEST(SubSynthOscillatorGroup, WithEveryOscillatorOffOnlyTheNoiseSounds) {
  Group g;
  g.group->getSettings().oscillatorOn[0] = false;
  g.group->reset();
  const auto m = constantModulation();
  for (const StereoSample& s : g.render(m, 256)) ASSERT_EQ(s.left, 0.0f);
  // Slot 3 of the level array belongs to the noise; slots 0 to 2 go with the three oscillators.
  g.group->getSettings().level[3] = SmoothedValue(0.5f);
  float p = 0.0f;
  for (const StereoSample& s : g.render(m, 256)) p = std::max(p, std::abs(s.left));
  EXPECT_GT(p, 0.1f);
  EXPECT_FALSE(std::isnan(p));
}

TEST(SubSynthOscillatorGroup, PitchEnvelopeRaisesUpToEightOctavesCappedAt20kHz) {
  struct Case {
    int note;
    float expectedHz;
  };
  // Note 21 is 27.5 Hz, and eight octaves multiply it by 256 to give 7040 Hz, below the cap. Note
  // 60 would reach about 66977 Hz, so it must stop at 20000.
  for (const Case c : {Case{21, 27.5f * 256.0f}, Case{60, 20000.0f}}) {
    Group g;
    g.group->getSettings().pitchEnvelope.amount = SmoothedValue(1.0f);
    g.group->reset();
    g.render(constantModulation(), 64, c.note);
    EXPECT_NEAR(g.group->getOscillator(0).getFrequency(), c.expectedHz, c.expectedHz * 1e-4) << c.note;
  }
}

// An oscillator switched off while the note changed takes the new note when
// it comes back on.
TEST(SubSynthOscillatorGroup, OscillatorBackOnPlaysTheCurrentNote) {
  Group g;
  auto& settings = g.group->getSettings();
  settings.oscillatorOn[1] = true;
  const auto m = constantModulation();
  g.render(m, 8, 60);
  EXPECT_NEAR(g.group->getOscillator(1).getFrequency(), 261.63f, 0.01f);
  settings.oscillatorOn[1] = false;
  // The note changes while oscillator 1 is off. If pitch were updated only for sounding
  // oscillators at a note change, the last render would still show 261.63 Hz.
  g.render(m, 8, 72);
  settings.oscillatorOn[1] = true;
  g.render(m, 8, 72);
  EXPECT_NEAR(g.group->getOscillator(1).getFrequency(), 523.25f, 0.01f);
}

TEST(SubSynthOscillatorGroup, PanModulationSaturatesAtTheSides) {
  struct Case {
    float lfo;
    bool leftSilent;
  };
  for (const Case c : {Case{1.0f, true}, Case{-1.0f, false}}) {
    Group g;
    auto m = constantModulation(c.lfo);
    m.routingAmounts[0][Osc1Pan] = 1.0f;  // pan 1.5 or -0.5
    float left = 0.0f, right = 0.0f;
    // At note 69, 440 Hz, 480 samples cover more than four cycles, so the maximum of the absolute
    // values lands close to the true peak.
    for (const StereoSample& s : g.render(m, 480)) {
      left = std::max(left, std::abs(s.left));
      right = std::max(right, std::abs(s.right));
    }
    // The centre peak is 0.25 per side with a gain of 1. A signal panned fully to one side has a
    // gain of the square root of 2 there, about 0.354, which keeps the total power equal.
    const float loud = 0.25f * std::sqrt(2.0f);
    EXPECT_NEAR(c.leftSilent ? left : right, 0.0f, 1e-3f);
    EXPECT_NEAR(c.leftSilent ? right : left, loud, 2e-3f);
  }
  // Centred: both gains are 1.
  Group g;
  float left = 0.0f;
  for (const StereoSample& s : g.render(constantModulation(), 480)) left = std::max(left, s.left);
  EXPECT_NEAR(left, 0.25f, 1e-3f);
}

TEST(SubSynthOscillatorGroup, LevelModulationScalesByPowersOfTen) {
  Group plain;
  // Both groups start from the same fresh state and play the same note, so their outputs can be
  // compared sample by sample.
  const auto reference = plain.render(constantModulation(), 200);
  for (const float lfo : {1.0f, -1.0f}) {
    Group g;
    auto m = constantModulation(lfo);
    m.routingAmounts[0][Osc1Level] = 1.0f;
    const auto out = g.render(m, 200);
    // The samples compared are 50, 87, 124, 161 and 198. A full LFO swing multiplies the level by
    // 10 to the power of plus or minus 1.
    for (std::size_t i = 50; i < out.size(); i += 37) {
      EXPECT_NEAR(out[i].left, reference[i].left * (lfo > 0 ? 10.0f : 0.1f), 1e-5f) << i;
    }
  }
}

TEST(SubSynthOscillatorGroup, SettingsApplyAtTheNextRender) {
  Group g;
  g.group->getSettings().waveform[0] = 1;
  EXPECT_EQ(g.group->getOscillator(0).getWaveform(), 0);
  // One sample is enough, since settings are copied to the oscillators when a render begins.
  g.render(constantModulation(), 1);
  EXPECT_EQ(g.group->getOscillator(0).getWaveform(), 1);
}

TEST(SubSynthVoiceSubtractiveStage, CutoffFollowsKeyTrackingAndIsCapped) {
  struct Case {
    int note;
    float keyTracking;
    float filterAmount;
    float lfo;
    float expectedHz;
  };
  // The cap is 0.48 times the sample rate, 23040 Hz here, just under half the rate.
  const float cap = static_cast<float>(0.48 * kRate);
  // Tracking is measured from note 60 and the base cutoff is 1000 Hz. Note 72 at full tracking
  // doubles it; note 48 at half tracking lowers it by half an octave to about 707 Hz. The last
  // three cases push past the cap by envelope, by LFO and by both with tracking.
  for (const Case c : {Case{72, 1.0f, 0.0f, 0.0f, 2000.0f}, Case{60, 1.0f, 0.0f, 0.0f, 1000.0f},
                       Case{48, 0.5f, 0.0f, 0.0f, 1000.0f / std::sqrt(2.0f)},
                       Case{60, 0.0f, 1.0f, 0.0f, cap}, Case{60, 0.0f, 0.0f, 1.0f, cap},
                       Case{108, 1.0f, 1.0f, 1.0f, cap}}) {
    SubSynthVoiceSubtractiveStage stage;
    stage.getSettings().keyTracking = SmoothedValue(c.keyTracking);
    stage.getSettings().filterEnvelope.amount = SmoothedValue(c.filterAmount);
    stage.prepare(kRate);
    auto m = constantModulation(c.lfo);
    m.routingAmounts[0][FilterCutoff] = 1.0f;
    std::vector<StereoSample> in(64, StereoSample{0.1f, 0.1f}), out(64);
    stage.render({in.data(), out.data(), m, 64, 1.0f, c.note, 1.0f});
    EXPECT_NEAR(stage.getLeftFilter().getCutoffFrequency(), c.expectedHz, c.expectedHz * 1e-4)
        << c.note << " " << c.keyTracking << " " << c.filterAmount << " " << c.lfo;
  }
}

TEST(SubSynthVoice, SetNoteRetunesWithoutRestartingTheEnvelopes) {
  Voice v;
  // A 200 ms attack lasts 9600 samples, so after 4800 the envelope is still climbing and a restart
  // would show as a drop in level.
  v.stage->getSettings().ampEnvelope.attackMs = 200.0f;
  v.voice->startNote(60, 1.0f);
  v.render(4800);
  const float level = v.stage->getAmpEnvelope().getValue();
  EXPECT_GT(level, 0.05f);
  EXPECT_NEAR(v.group->getOscillator(0).getFrequency(), 261.63f, 0.01f);
  v.voice->setNote(72);
  // A single sample applies the new pitch and brings the age to 4801, which shows that setNote
  // does not reset the age either.
  v.render(1);
  EXPECT_NEAR(v.group->getOscillator(0).getFrequency(), 523.25f, 0.01f);
  EXPECT_GE(v.stage->getAmpEnvelope().getValue(), level);
  EXPECT_EQ(v.voice->getState(), VoiceState::Playing);
  EXPECT_EQ(v.voice->getAgeInSamples(), 4801);
}

TEST(SubSynthVoice, StealFadesOutInAboutFiveMilliseconds) {
  Voice v;
  // With a release of one second, silence within a few milliseconds can only come from the steal.
  v.stage->getSettings().ampEnvelope.releaseMs = 1000.0f;
  v.voice->startNote(69, 1.0f);
  v.render(4800);
  v.voice->release();
  v.voice->steal();
  v.voice->release();  // does not cancel the fade
  EXPECT_EQ(v.voice->getState(), VoiceState::Stolen);
  const std::vector<float> out = v.render(480);
  // The peak over the whole render shows that the sound fades from its level instead of being cut
  // at once.
  EXPECT_GT(peakLevel(out), 0.05f);
  EXPECT_LT(peakLevel(out, 264), 1e-3f);  // silent after 5.5 ms
  EXPECT_TRUE(v.voice->isFree());
  // A free voice adds nothing.
  EXPECT_EQ(peakLevel(v.render(100)), 0.0f);
}

TEST(SubSynthVoice, PedalHoldsAReleasedNote) {
  Voice v;
  v.stage->getSettings().ampEnvelope.releaseMs = 50.0f;
  v.voice->startNote(69, 1.0f);
  v.render(2400);
  // The pedal has to be down before the key goes up, as in playing. The voice then reports
  // Released while it still sounds, one second into a 50 ms release.
  v.voice->setSustainPedal(1.0f);
  v.voice->release();
  const std::vector<float> held = v.render(48000);
  EXPECT_GT(peakLevel(held, 47000), 0.2f);
  EXPECT_EQ(v.voice->getState(), VoiceState::Released);
  // A pedal value of 0.3 counts as up, so the delayed release runs; 24000 samples are ten times
  // its length.
  v.voice->setSustainPedal(0.3f);
  v.render(24000);
  EXPECT_TRUE(v.voice->isFree());
}

TEST(SubSynthVoice, ReleasedVoiceBecomesFreeAndResetFreesAtOnce) {
  Voice v;
  v.voice->startNote(69, 1.0f);
  v.render(480);
  v.voice->reset();
  EXPECT_TRUE(v.voice->isFree());
  EXPECT_EQ(v.voice->getAgeInSamples(), 0);
  v.voice->startNote(69, 1.0f);
  // Unlike reset, release frees the voice only once a render has run the envelope out, even at a
  // length of 0 ms.
  v.voice->release();
  v.render(480);  // release 0 ms
  EXPECT_TRUE(v.voice->isFree());
}

// Rising zero crossings of oscillator 1 (sine) over 2 s, located by linear
// interpolation, give each note's frequency within 1 cent; four notes a case.
class SubSynthVoiceTuning : public ::testing::TestWithParam<int> {};

TEST_P(SubSynthVoiceTuning, NotesLieWithinOneCentOfEqualTemperament) {
  Voice v;
  // The filter is opened to 20 kHz so that it barely touches the notes' fundamentals.
  v.stage->getSettings().cutoffFrequency = SmoothedValue(20000.0f);
  for (int note = GetParam(); note < std::min(GetParam() + 4, 109); ++note) {
    v.voice->startNote(note, 1.0f);
    const double hz = Testing::zeroCrossingFrequency(v.render(2 * 48000), 0, SIZE_MAX, kRate);
    // Without a measured frequency the logarithm below would be meaningless, so the case stops
    // here.
    ASSERT_GT(hz, 0.0) << note;
    const double expected = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    EXPECT_NEAR(1200.0 * std::log2(hz / expected), 0.0, 1.0) << "note " << note;
  }
}

// The end value 109 is excluded, which gives 22 cases starting at 21, 25 and so on up to 105, and
// the last one covers notes 105 to 108.
INSTANTIATE_TEST_SUITE_P(Notes21To108, SubSynthVoiceTuning,
                         ::testing::Range(21, 109, 4));

TEST(SubSynthVoice, RenderAllocatesNothing) {
  Voice v;
  v.group->getSettings().oscillatorOn[1] = true;
  v.group->getSettings().waveform[1] = 3;
  v.group->getSettings().level[3] = SmoothedValue(0.2f);
  auto m = constantModulation(0.5f);
  m.routingAmounts[0][FilterCutoff] = 0.3f;
  std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f);
  // The counter starts after the buffers and settings are built, so their allocations stay out.
  // The waveform change is still pending and falls inside the counted part, as do starting and
  // stealing a note.
  kivo_test::AllocationCounter counter;
  v.voice->startNote(60, 0.7f);
  for (int b = 0; b < 8; ++b) v.voice->render(m, {left.data(), right.data()}, kBlock);
  v.voice->steal();
  v.voice->render(m, {left.data(), right.data()}, kBlock);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
