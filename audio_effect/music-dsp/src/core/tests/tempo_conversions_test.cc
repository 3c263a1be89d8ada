/*
 * Checks conversions between samples, time, beats, bars and note values. A beat is a quarter note
 * whatever the time signature, so only the bar functions take one. The argument order differs
 * between functions: samplesToBeats takes the sample rate before the tempo, beatsToSamples the
 * tempo first. The integer results are checked for rounding and for values that do not fit.
 */
#include "music_dsp/core/tempo_conversions.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace {

TEST(TempoConversions, SamplesSecondsAndBeats) {
  EXPECT_DOUBLE_EQ(samplesToBeats(44100, 44100.0, 120.0), 2.0);
  EXPECT_DOUBLE_EQ(beatsToSamples(2.0, 120.0, 44100.0), 44100.0);
  EXPECT_DOUBLE_EQ(samplesToMs(441, 44100.0), 10.0);
  EXPECT_DOUBLE_EQ(beatsToMs(1.0, 120.0), 500.0);
  EXPECT_DOUBLE_EQ(beatsToSeconds(3.0, 90.0), 2.0);
  // Half a beat at 120 BPM lasts 0.25 seconds, which is 4 Hz.
  EXPECT_DOUBLE_EQ(beatsToHz(0.5, 120.0), 4.0);
  EXPECT_EQ(msToSamples(10.9, 1000.0), 10);
  // This conversion drops the fraction toward zero on both sides; the rounded one below goes to
  // the nearest sample.
  EXPECT_EQ(msToSamples(-10.9, 1000.0), -10);
  // One beat at 100 BPM lasts 0.6 seconds, and 0.6 * 44100 = 26460.
  EXPECT_EQ(beatsToSamplesRounded(1.0, 100.0, 44100.0), 26460);
  // 2.5 samples round away from zero.
  EXPECT_EQ(beatsToSamplesRounded(2.5, 60.0, 1.0), 3);
  EXPECT_EQ(beatsToSamplesRounded(-2.5, 60.0, 1.0), -3);
  // Results that do not fit an integer stay defined.
  EXPECT_EQ(msToSamples(std::numeric_limits<double>::quiet_NaN(), 1000.0), 0);
  // A tempo of 0 makes the length infinite, which is held at the largest integer, while NaN above
  // becomes 0.
  EXPECT_EQ(beatsToSamplesRounded(1.0, 0.0, 44100.0), std::numeric_limits<std::int64_t>::max());
}

TEST(TempoConversions, Bars) {
  const Core::TimeSignature sixEight(6, 8);
  const Core::TimeSignature fourFour;
  // A 6/8 bar holds 6 * 4/8 = 3 beats, which last 1.5 seconds at 120 BPM.
  EXPECT_DOUBLE_EQ(barsToMs(1.0, sixEight, 120.0), 1500.0);
  EXPECT_DOUBLE_EQ(barsToSeconds(2.0, sixEight, 120.0), 3.0);
  EXPECT_DOUBLE_EQ(samplesToBars(88200, fourFour, 120.0, 44100.0), 1.0);
  EXPECT_EQ(barsToSamplesRounded(1.0, fourFour, 120.0, 44100.0), 88200);
  // Round trips across tempos: beats -> samples -> beats.
  for (double tempo : {60.0, 97.5, 120.0, 174.0}) {
    const auto samples = beatsToSamplesRounded(16.0, tempo, 48000.0);
    // Rounding moves the result by at most half a sample, about 0.00003 beats at 174 BPM, well
    // inside the tolerance.
    EXPECT_NEAR(samplesToBeats(samples, 48000.0, tempo), 16.0, 1e-4) << tempo;
  }
}

TEST(TempoConversions, NoteValueLengthsAndNames) {
  // Dotted lengths are 1.5 times the plain note (0.5 * 1.5 = 0.75), triplets two thirds of it (2 *
  // 2/3 = 4/3).
  EXPECT_DOUBLE_EQ(noteValueLengthInBeats(NoteValue::fromString("8th Note Dotted")), 0.75);
  EXPECT_DOUBLE_EQ(noteValueLengthInBeats(NoteValue::fromString("Half Note Triplet")), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(noteValueLengthInBeats(NoteValue::ThirtySecondNoteTriplet), 1.0 / 12.0);
  EXPECT_DOUBLE_EQ(noteValueLengthInBeats(NoteValue::ThirtySecondNoteDotted), 3.0 / 16.0);
  // Multiples count whole notes of four beats: 2.5 * 4 = 10.
  EXPECT_DOUBLE_EQ(noteValueLengthInBeats(NoteValue::TwoAndAHalfNotes), 10.0);
  EXPECT_DOUBLE_EQ(noteValueLengthInBeats(NoteValue::SixtyFourNotes), 256.0);
  EXPECT_DOUBLE_EQ(noteValueLengthInBeats(NoteValue::Undefined), 35.0);
  // Numbers outside the list, on either side, count as one beat.
  EXPECT_DOUBLE_EQ(noteValueLengthInBeats(NoteValue(36)), 1.0);
  EXPECT_DOUBLE_EQ(noteValueLengthInBeats(NoteValue(-1)), 1.0);
  EXPECT_DOUBLE_EQ(noteValueToHz(NoteValue::QuarterNote, 120.0), 2.0);

  // Walking over every named value catches a name that is missing, repeated or out of step with
  // its number.
  for (std::int32_t i = 0; i < NoteValue::kNumNamedValues; ++i) {
    EXPECT_EQ(static_cast<int>(NoteValue::fromString(NoteValue::toString(NoteValue(i)))), i);
  }
  EXPECT_EQ(NoteValue::toString(NoteValue::EighteenNotes), "18 Notes");
  EXPECT_EQ(NoteValue::toString(NoteValue(99)), "Undefined");
  // Names are matched by case, and unknown text falls back to a whole note, not to Undefined.
  EXPECT_EQ(NoteValue::fromString("quarter note"), NoteValue::WholeNote);
  EXPECT_EQ(NoteValue::fromString("Undefined"), NoteValue::Undefined);
}

TEST(TempoConversions, ChoicesFromNormalisedValues) {
  EXPECT_EQ(noteValueFromNormalised(1.0f), NoteValue::SixtyFourNotes);
  EXPECT_EQ(noteValueFromNormalised(0.0f), NoteValue::ThirtySecondNoteTriplet);
  // Values below 0 are held at the first choice.
  EXPECT_EQ(noteValueFromNormalised(-1.0f), NoteValue::ThirtySecondNoteTriplet);
  EXPECT_EQ(noteValueFromNormalised(0.5f), NoteValue::TwoNotes);
  EXPECT_EQ(choiceIndexFromNormalised(4, 0.74f), 2.0f);
  // Values above 1 are held at the last choice, index 3 of 4; the index comes back as a float.
  EXPECT_EQ(choiceIndexFromNormalised(4, 7.0f), 3.0f);
}

}  // namespace
}  // namespace MusicDSP
}  // namespace Quillmar
