/*
 * Checks the free functions behind sample playback without building a sampler: note and frequency
 * conversion, event filtering, zone lookup and the smoothed voice settings. Pitch and cutoff
 * helpers are called with plain numbers, while the filters get hand-built MIDI events and small
 * zone lists. The last test follows one settings record in order: sample rate first, then targets,
 * one advance, and a skip to the end.
 */
#include "music_dsp/instruments/sample_playback.h"

#include <cmath>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {
namespace {

TEST(SamplePlayback, NoteFrequencies) {
  struct Case { int note; double hz; };
  // Notes outside 0..127 are clamped to the table's ends: 200 gives the frequency of note 127 and
  // -5 that of note 0.
  for (const Case c : {Case{69, 440.0}, Case{60, 261.6255653005986}, Case{200, 12543.853951415975},
                       Case{-5, 8.175798915643707}}) {
    EXPECT_NEAR(midiNoteFrequencyFromTable(c.note), c.hz, 1e-9) << c.note;
  }
  const auto table = buildMidiNoteFrequencyTable();
  for (int n = 0; n < 128; ++n) {
    EXPECT_NEAR(table[static_cast<std::size_t>(n)], midiNoteFrequencies[static_cast<std::size_t>(n)], 1e-9);
  }
  // Fractional notes must survive the round trip, so neither conversion may round to a whole key.
  EXPECT_NEAR(frequencyToMidiNote(midiNoteToFrequency(61.5)), 61.5, 1e-12);

  EXPECT_FLOAT_EQ(samplerVoiceFrequency(69, -1, 0, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f), 220.0f);
  // Twelve semitones cancel the octave of -1, which brings note 69 back to 440 Hz.
  EXPECT_FLOAT_EQ(samplerVoiceFrequency(69, -1, 12, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f), 440.0f);
  // A full pitch envelope at amount 1 raises by 8 octaves, scaled by the
  // velocity at sensitivity 1.
  EXPECT_FLOAT_EQ(samplerVoiceFrequency(0, 0, 0, 0.0f, 1.0f, 1.0f, 0.0f, 0.2f),
                  static_cast<float>(8.175798915643707 * 256.0));
  // At sensitivity 1, velocity 0.5 halves the 8 octaves to 4, a factor of 16.
  EXPECT_FLOAT_EQ(samplerVoiceFrequency(0, 0, 0, 0.0f, 1.0f, 1.0f, 1.0f, 0.5f),
                  static_cast<float>(8.175798915643707 * 16.0));
  EXPECT_FLOAT_EQ(keyTrackedCutoff(1000.0f, 60, 1.0f), 1000.0f);
  // Tracking pivots on note 60: at full tracking, 12 notes higher doubles the cutoff.
  EXPECT_FLOAT_EQ(keyTrackedCutoff(1000.0f, 72, 1.0f), 2000.0f);
  EXPECT_FLOAT_EQ(keyTrackedCutoff(1000.0f, 72, 0.0f), 1000.0f);
}

Core::MidiEvent event(std::uint8_t type, std::uint8_t note, std::uint8_t velocity) {
  Core::MidiEvent e;
  e.type = type;
  e.data1 = note;
  e.data2 = velocity;
  return e;
}

TEST(SamplePlayback, LayersAndSamplesAcceptEvents) {
  EXPECT_TRUE(layerAcceptsEvent(event(0x90, 50, 100), {40, 50}));
  EXPECT_FALSE(layerAcceptsEvent(event(0x90, 51, 100), {40, 50}));
  // Controller number 1 lies outside 40..50 but is not a note, so the range must not filter it.
  EXPECT_TRUE(layerAcceptsEvent(event(0xB0, 1, 0), {40, 50}));

  SampleCollection none;
  EXPECT_TRUE(sampleCollectionAcceptsEvent(event(0xB0, 64, 127), none));
  EXPECT_FALSE(sampleCollectionAcceptsEvent(event(0x90, 60, 100), none));

  SampleCollection samples;
  SamplerSampleSettings low;
  low.zone = {0, 127, 0.0f, 0.5f};
  SamplerSampleSettings high;
  high.zone = {60, 72, 0.5f, 1.0f};
  samples.push_back(low);
  samples.push_back(high);
  EXPECT_FALSE(sampleCollectionAcceptsEvent(event(0x90, 60, 0), samples));  // 0 < 0 fails
  // A note-off passes with velocity 0, although a note-on with the same numbers is refused.
  EXPECT_TRUE(sampleCollectionAcceptsEvent(event(0x80, 60, 0), samples));
  EXPECT_TRUE(sampleCollectionAcceptsEvent(event(0x90, 80, 10), samples));
  // Velocity 127 is 1.0, above the first zone's 0.5, and key 80 is above the second zone's 72.
  EXPECT_FALSE(sampleCollectionAcceptsEvent(event(0x90, 80, 127), samples));
  EXPECT_EQ(samples.findSample(65, 1.0f), &samples.at(1));
  EXPECT_EQ(samples.findSample(65, 0.5f), &samples.at(0));  // the earlier zone wins
  EXPECT_EQ(samples.findSample(80, 0.9f), nullptr);
}

TEST(SamplePlayback, SmoothedSettingsJumpOrGlide) {
  SamplerVoiceSettings settings;
  setVoiceSmootherSampleRate(settings, 48000.0);
  settings.pitch.gain.setCurrentAndTargetValue(0.25f);
  EXPECT_EQ(presentValue(settings.pitch.gain), 0.25f);
  settings.filter.cutoff.setTargetValue(1000.0f);
  advanceVoiceSmoothers(settings);
  const float gliding = presentValue(settings.filter.cutoff);
  // One advance must leave the cutoff strictly between its old and new values; a jump would fail
  // one of these two bounds.
  EXPECT_LT(gliding, 20000.0f);
  EXPECT_GT(gliding, 1000.0f);
  skipVoiceSmoothers(settings);
  EXPECT_EQ(settings.filter.cutoff.getCurrentValue(), 1000.0f);

  // Defaults: the amp envelope's shared record, the others without amount.
  EXPECT_FLOAT_EQ(settings.ampEnvelope.attackCurvature, 0.31536f);
  EXPECT_EQ(settings.ampEnvelope.times.release, 50.0f);
  EXPECT_EQ(settings.filterEnvelope.amount.getTargetValue(), 0.0f);
  EXPECT_EQ(settings.pitchEnvelope.times.decay, 600.0f);
  EXPECT_TRUE(settings.filter.bypass);
}

}  // namespace
}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
