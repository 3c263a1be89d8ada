/*
 * Drives the whole synth through MIDI events and blocks of audio, then reads voice states, levels
 * and modulation values. A small wrapper prepares 16 voices, applies the settings and resets, so
 * each test starts from silence. Events are handled as soon as they are sent and change voice
 * states at once, while sound, envelopes and glides advance only as blocks are rendered. One test
 * checks the pair of LFOs without a synth.
 */
#include "music_dsp/instruments/sub_synth.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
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

Core::MidiEvent midi(std::uint8_t type, std::uint8_t data1, std::uint8_t data2) {
  Core::MidiEvent e;
  e.type = type;
  e.data1 = data1;
  e.data2 = data2;
  return e;
}

// A prepared synth of 16 voices in Poly mode with the given settings.
struct Synth {
  // The collection is built once and shared by all the synths; the settings are also kept here so
  // that a test can change a copy and apply it again.
  explicit Synth(const SubSynthSettings& settings_ = {}) : settings(settings_) {
    synth = makeSubSynth(Testing::subSynthCollection(), 16);
    synth->prepare(kRate, kBlock);
    synth->setSettings(settings);
    synth->reset();
  }
  std::vector<float> render(int n, double tempo = 120.0, double beat = 0.0) {
    std::vector<float> left(static_cast<std::size_t>(n), 0.0f), right(left);
    // The synth was prepared for blocks of at most 512, so longer renders are split: 4800 samples
    // become nine blocks of 512 and one of 192. The beat is not advanced between blocks, so a test
    // that depends on the beat position should render a single block.
    for (int at = 0; at < n; at += kBlock) {
      synth->render({{left.data() + at, right.data() + at}, std::min(kBlock, n - at), tempo, beat});
    }
    return left;
  }
  int count(VoiceState state) const {
    int n = 0;
    // The comparison adds 1 for a voice in the state and 0 for any other.
    for (std::size_t v = 0; v < synth->getNumVoices(); ++v) n += synth->getVoice(v).getState() == state;
    return n;
  }
  SubSynthSettings settings;
  std::unique_ptr<SubSynth> synth;
};

// The 600 ms release keeps a released voice loud for many blocks, which tells it apart from one
// that was cut off or faded quickly.
SubSynthSettings sawtoothSettings() {
  SubSynthSettings s;
  s.oscillatorGroup.waveform[0] = 1;
  s.subtractiveStage.ampEnvelope.releaseMs = 600.0f;
  return s;
}

TEST(SubSynth, NoteOnBetweenRendersSoundsFromTheNextRender) {
  SubSynthSettings s;
  s.oscillatorGroup.oscillatorOn[0] = false;
  s.oscillatorGroup.level[3] = SmoothedValue(1.0f);
  Synth synth(s);
  EXPECT_EQ(peakLevel(synth.render(100)), 0.0f);
  synth.synth->handleMidiEvent(midi(0x90, 60, 100));
  const auto out = synth.render(100);
  // The peak covers samples 0 and 1 alone, so a note that waited for a later block would fail.
  EXPECT_GT(peakLevel(out, 0, 2), 0.0f);
  EXPECT_EQ(synth.count(VoiceState::Playing), 1);
  // The 100 samples rendered before the note on do not count towards the voice's age.
  EXPECT_EQ(synth.synth->getVoice(0).getAgeInSamples(), 100);
}

TEST(SubSynth, EventsBetweenRendersKeepTheirOrder) {
  Synth synth(sawtoothSettings());
  synth.synth->handleMidiEvent(midi(0x90, 60, 100));
  synth.synth->handleMidiEvent(midi(0x80, 60, 0));
  // Nothing has been rendered yet, so the state changed while the events were being handled.
  EXPECT_EQ(synth.count(VoiceState::Released), 1);
  // The other way round the note stays on.
  synth.synth->handleMidiEvent(midi(0x80, 62, 0));
  synth.synth->handleMidiEvent(midi(0x90, 62, 100));
  EXPECT_EQ(synth.count(VoiceState::Playing), 1);
  EXPECT_EQ(synth.count(VoiceState::Released), 1);
}

TEST(SubSynth, AllSoundOffFadesInFiveMillisecondsAllNotesOffReleases) {
  // MIDI controller 120 is all sound off and 123 is all notes off.
  for (const std::uint8_t controller : {120, 123}) {
    Synth synth(sawtoothSettings());
    for (std::uint8_t note : {60, 64, 67}) synth.synth->handleMidiEvent(midi(0x90, note, 100));
    synth.render(4800);
    synth.synth->handleMidiEvent(midi(0xB0, controller, 0));
    // 480 samples are 10 ms: twice the 5 ms fade, but a small part of the 600 ms release. The same
    // render thus finds all voices free after 120 and three still sounding after 123.
    const auto out = synth.render(480);
    if (controller == 120) {
      EXPECT_EQ(synth.count(VoiceState::Free), 16);
      // The fade takes 240 samples; starting at 264 leaves a tenth more for it to finish.
      EXPECT_LT(peakLevel(out, 264), 1e-3f);
    } else {
      EXPECT_EQ(synth.count(VoiceState::Released), 3);
      EXPECT_GT(peakLevel(out, 400), 0.05f);
    }
    // The keys were forgotten: a note off reaches no voice.
    synth.synth->handleMidiEvent(midi(0x80, 60, 0));
  }
}

TEST(SubSynth, PedalHoldsReleasedNotes) {
  SubSynthSettings s = sawtoothSettings();
  // 20 ms is 960 samples, so sound found 9000 samples after the note off can come only from the
  // pedal's hold.
  s.subtractiveStage.ampEnvelope.releaseMs = 20.0f;
  Synth synth(s);
  synth.synth->handleMidiEvent(midi(0x90, 60, 100));
  synth.synth->handleMidiEvent(midi(0xB0, 64, 127));
  synth.render(480);
  synth.synth->handleMidiEvent(midi(0x80, 60, 0));
  EXPECT_GT(peakLevel(synth.render(9600), 9000), 0.05f);
  EXPECT_EQ(synth.count(VoiceState::Released), 1);
  // Controller 64 is the sustain pedal: lifting it lets the held release run, and 9600 samples are
  // ample for it to finish.
  synth.synth->handleMidiEvent(midi(0xB0, 64, 0));
  synth.render(9600);
  EXPECT_EQ(synth.count(VoiceState::Free), 16);
}

TEST(SubSynth, ResetFreesEveryVoiceAtOnce) {
  Synth synth(sawtoothSettings());
  for (std::uint8_t note : {60, 62, 64, 65}) synth.synth->handleMidiEvent(midi(0x90, note, 100));
  synth.render(480);
  synth.synth->reset();
  EXPECT_EQ(synth.count(VoiceState::Free), 16);
  // A mere release would still be loud here, so silence shows that reset skips the envelopes.
  EXPECT_EQ(peakLevel(synth.render(480)), 0.0f);
}

TEST(SubSynth, PolyphonyLimitStealsTheOldestVoice) {
  SubSynthSettings s = sawtoothSettings();
  s.polyphony = 2;
  Synth synth(s);
  for (std::uint8_t note : {60, 64, 67}) synth.synth->handleMidiEvent(midi(0x90, note, 100));
  // The limit applies to playing voices. The stolen one needs a third voice while it fades out, so
  // more voices than the polyphony can be busy.
  EXPECT_EQ(synth.count(VoiceState::Playing), 2);
  EXPECT_EQ(synth.count(VoiceState::Stolen), 1);
}

TEST(SubSynth, SyncedLFOFollowsTheTempo) {
  SubSynthSettings s;
  s.modulation.lfoSyncOn[0] = true;
  s.modulation.lfoSyncPeriod[0] = 10;  // "Quarter Note"
  s.modulation.lfoFrequency[1] = 5.0f;
  Synth synth(s);
  synth.render(kBlock, 120.0, 1.0);
  // A quarter note at 120 beats per minute lasts 0.5 s, hence 2 Hz. The second LFO is not synced
  // and keeps its own 5 Hz.
  EXPECT_FLOAT_EQ(synth.synth->getModulationGenerators().getLFO(0).getRateHz(), 2.0f);
  EXPECT_FLOAT_EQ(synth.synth->getModulationGenerators().getLFO(1).getRateHz(), 5.0f);
  // Beat 1 is phase 0: the sine starts at 0 and rises.
  const auto& values = synth.synth->getModulationValues().lfoValues[0];
  EXPECT_NEAR(values[0], 0.0f, 1e-4f);
  EXPECT_NEAR(values[100], std::sin(2.0 * 3.14159265358979 * 2.0 * 100 / kRate), 1e-3);
}

TEST(SubSynthModulationGenerators, AnswersOnlyForItsTwoLFOs) {
  const DSP::LFO lfo(2048, WaveformType::Sine);
  SubSynthModulationGenerators generators(lfo, lfo);
  // An index outside 0 .. 1 reads as value 0, whereas asking for the LFO itself throws, since
  // there is no object to return.
  EXPECT_EQ(generators.getLFOValue(2), 0.0f);
  EXPECT_EQ(generators.getLFOValue(-1), 0.0f);
  try {
    generators.getLFO(2);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "SubSynthModulationGenerators::getLFO: Source argument is not a valid LFO");
  }
  SubSynthModulationSettings m;
  m.lfoShape[1] = 2;
  // The phase offset is limited to 1, so 3.0 is stored as 1.0. The first LFO must keep its sine,
  // as the settings apply by index.
  m.lfoInitialPhase[1] = 3.0f;
  generators.setSettings(m);
  EXPECT_EQ(generators.getLFO(1).getWaveform(), WaveformType::Triangle);
  EXPECT_FLOAT_EQ(generators.getLFO(1).getPhaseOffset(), 1.0f);
  EXPECT_EQ(generators.getLFO(0).getWaveform(), WaveformType::Sine);
}

TEST(SubSynth, RoutingReachesEveryVoice) {
  SubSynthSettings s = sawtoothSettings();
  // At 1 Hz half a cycle is 24000 samples, so the whole 512-sample block lies in the high half of
  // the square.
  s.modulation.lfoFrequency[0] = 1.0f;
  s.modulation.routingAmounts[0][Osc1Pan] = 1.0f;
  s.modulation.lfoShape[0] = 3;  // a square: pan 1.5 or -0.5, hard right or left
  Synth synth(s);
  synth.synth->handleMidiEvent(midi(0x90, 60, 127));
  // Both channels are needed here, and the wrapper's render returns the left one alone.
  std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f);
  synth.synth->render({{left.data(), right.data()}, kBlock, 120.0, 0.0});
  EXPECT_LT(peakLevel(left, 10), 1e-4f);  // the first half cycle is high: hard right
  EXPECT_GT(peakLevel(right, 10), 0.1f);
}

TEST(SubSynth, CutoffGlidesAndWaveformSwitchesAtTheNextRender) {
  Synth synth(sawtoothSettings());
  synth.synth->handleMidiEvent(midi(0x90, 60, 100));
  synth.render(4800);
  SubSynthSettings s = synth.settings;
  s.subtractiveStage.cutoffFrequency = SmoothedValue(4000.0f);
  s.oscillatorGroup.waveform[0] = 2;
  synth.synth->setSettings(s);
  // This holds pointers to the voice's live settings, so the reads after later renders show the
  // glide moving.
  const ConstSubSynthVoiceSettings voice = synth.synth->getVoice(0).getSettings();
  EXPECT_EQ(voice.oscillatorGroup->waveform[0], 2);
  synth.render(1);
  const float afterOne = presentValue(voice.subtractiveStage->cutoffFrequency);
  // After one sample the cutoff has barely left its start near 1000; a jump would already read
  // 4000.
  EXPECT_GT(afterOne, 1000.0f);
  EXPECT_LT(afterOne, 1100.0f);
  synth.render(48000);
  EXPECT_NEAR(presentValue(voice.subtractiveStage->cutoffFrequency), 4000.0f, 1.0f);
  // A free voice took the same targets.
  EXPECT_EQ(synth.synth->getVoice(5).getSettings().subtractiveStage->cutoffFrequency.getTargetValue(),
            4000.0f);
}

TEST(SubSynth, RenderEventsAndSettingsAllocateNothing) {
  SubSynthSettings s = sawtoothSettings();
  s.oscillatorGroup.oscillatorOn[1] = true;
  s.oscillatorGroup.oscillatorOn[2] = true;
  s.modulation.routingAmounts[1][FilterCutoff] = 0.2f;
  Synth synth(s);
  std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f);
  // One block is rendered before counting starts, so set-up work done in a first render is left
  // out.
  synth.synth->render({{left.data(), right.data()}, kBlock, 120.0, 0.0});
  kivo_test::AllocationCounter counter;
  // Each pass applies settings, starts another note and renders, so voices 1 to 8 come into use
  // while allocations are counted.
  for (int b = 0; b < 8; ++b) {
    synth.synth->setSettings(s);
    synth.synth->handleMidiEvent(midi(0x90, static_cast<std::uint8_t>(60 + b), 100));
    synth.synth->render({{left.data(), right.data()}, kBlock, 120.0, b * 0.5});
  }
  // All sound off is sent while the counter runs, so the fade-out must not allocate either.
  synth.synth->handleMidiEvent(midi(0xB0, 120, 0));
  synth.synth->render({{left.data(), right.data()}, kBlock, 120.0, 4.0});
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
