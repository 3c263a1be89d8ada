// Conversions between sample counts, milliseconds, seconds, beats (quarter
// notes) and bars at a tempo (beats per minute) and a sample rate, and the
// lengths and rates of note values.
#pragma once

#include <cstdint>

#include "music_dsp/core/note_value.h"
#include "music_dsp/core/time_signature.h"

namespace Quillmar {
namespace MusicDSP {

double samplesToSeconds(std::int64_t numSamples, double sampleRate);
double samplesToMs(std::int64_t numSamples, double sampleRate);
// Truncated toward zero.
std::int64_t msToSamples(double milliseconds, double sampleRate);
double samplesToBeats(std::int64_t numSamples, double sampleRate, double tempo);
double samplesToBars(std::int64_t numSamples, const Core::TimeSignature& timeSignature,
                     double tempo, double sampleRate);
double beatsToMs(double beats, double tempo);
double beatsToSeconds(double beats, double tempo);
double beatsToSamples(double beats, double tempo, double sampleRate);
// Rounded to the nearest integer, halves away from zero.
std::int64_t beatsToSamplesRounded(double beats, double tempo, double sampleRate);
// Bar counts pass through the 32-bit float of TimeSignature::barsToBeats.
double barsToMs(double bars, const Core::TimeSignature& timeSignature, double tempo);
double barsToSeconds(double bars, const Core::TimeSignature& timeSignature, double tempo);
std::int64_t barsToSamplesRounded(double bars, const Core::TimeSignature& timeSignature,
                                  double tempo, double sampleRate);
// How often per second a span of that many beats repeats.
double beatsToHz(double beats, double tempo);

// 35 ("Undefined") gives 35, any other value outside the table 1.
double noteValueLengthInBeats(NoteValue value);
double noteValueToHz(NoteValue value, double tempo);
// min(floor(clamp(x, 0, 1) * n), n - 1).
float choiceIndexFromNormalised(std::int32_t numChoices, float normalisedValue);
NoteValue noteValueFromNormalised(float normalisedValue);

}  // namespace MusicDSP
}  // namespace Quillmar
