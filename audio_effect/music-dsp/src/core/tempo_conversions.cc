/*
 * Converts between samples, time, beats, bars and frequency, and maps note values and normalised
 * controls to lengths and choice indices. The functions build on one another, with milliseconds as
 * the usual step between samples and beats; tempo counts beats per minute and a quarter note is
 * one beat. Conversions that end in a sample count pass through saturatingToInt64, so infinite or
 * NaN intermediate results still give a defined integer.
 */
#include "music_dsp/core/tempo_conversions.h"

#include <cmath>
#include <limits>

#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

// Float-to-integer conversion that is defined for every input: NaN gives 0 and
// values beyond the 64-bit range saturate.
std::int64_t saturatingToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    return std::numeric_limits<std::int64_t>::min();
  }
  // The 64-bit maximum rounds up to 2^63 as a double, which no longer fits the integer, so
  // equality has to saturate too; the cast below would be undefined for it.
  if (value >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(value);
}

// Exact lengths of the plain notes; the short ones are derived in double so
// that their rounding is reproducible.
constexpr double kQuarter = 1.0;
constexpr double kHalf = kQuarter * 2.0;
constexpr double kWhole = kQuarter * 4.0;
constexpr double kEighth = kQuarter * 0.5;
constexpr double kSixteenth = kEighth * 0.5;
constexpr double kThirtySecond = kSixteenth * 0.5;

// Indexed by the numeric note value, so the order must match the NoteValue enumeration. The short
// notes come in threes: triplet, plain, dotted. A triplet is a third of the note twice as long, so
// the quarter triplet is kHalf / 3 = 0.667 beats.
constexpr double kLengths[NoteValue::kNumNamedValues] = {
    kSixteenth / 3.0,
    kThirtySecond,
    kThirtySecond * 1.5,  // 32nd
    kEighth / 3.0,
    kSixteenth,
    kSixteenth * 1.5,  // 16th
    kQuarter / 3.0,
    kEighth,
    kEighth * 1.5,  // 8th
    kHalf / 3.0,
    kQuarter,
    kQuarter * 1.5,  // quarter
    kWhole / 3.0,
    kHalf,
    kHalf * 1.5,  // half
    kWhole,
    6.0,
    8.0,
    10.0,
    12.0,
    14.0,
    16.0,
    20.0,
    24.0,
    28.0,
    32.0,
    36.0,
    40.0,
    48.0,
    56.0,
    64.0,
    72.0,
    96.0,
    128.0,
    256.0,
};

}  // namespace

double samplesToSeconds(std::int64_t numSamples, double sampleRate) {
  return static_cast<double>(numSamples) / sampleRate;
}

double samplesToMs(std::int64_t numSamples, double sampleRate) {
  return samplesToSeconds(numSamples, sampleRate) * 1000.0;
}

std::int64_t msToSamples(double milliseconds, double sampleRate) {
  // The fraction is cut off, not rounded: 1 ms at 44100 Hz is 44.1 and gives 44.
  return saturatingToInt64(milliseconds * 0.001 * sampleRate);
}

double samplesToBeats(std::int64_t numSamples, double sampleRate, double tempo) {
  // 48000 samples at 48000 Hz last 1000 ms, which at tempo 120 is 2 beats.
  return samplesToMs(numSamples, sampleRate) * tempo / 60000.0;
}

// Takes tempo before sampleRate, the reverse of samplesToBeats; both are doubles, so the compiler
// does not notice a swap.
double samplesToBars(std::int64_t numSamples, const Core::TimeSignature& timeSignature,
                     double tempo, double sampleRate) {
  return timeSignature.beatsToBars(
      static_cast<float>(samplesToBeats(numSamples, sampleRate, tempo)));
}

double beatsToMs(double beats, double tempo) { return beats * 60.0 * 1000.0 / tempo; }

double beatsToSeconds(double beats, double tempo) { return 0.001 * beatsToMs(beats, tempo); }

double beatsToSamples(double beats, double tempo, double sampleRate) {
  return sampleRate * beatsToSeconds(beats, tempo);
}

std::int64_t beatsToSamplesRounded(double beats, double tempo, double sampleRate) {
  // Rounds to the nearest sample: one beat at tempo 130 and 44100 Hz is 20353.85 samples and gives
  // 20354.
  return saturatingToInt64(std::round(beatsToSamples(beats, tempo, sampleRate)));
}

double barsToMs(double bars, const Core::TimeSignature& timeSignature, double tempo) {
  return beatsToMs(timeSignature.barsToBeats(static_cast<float>(bars)), tempo);
}

double barsToSeconds(double bars, const Core::TimeSignature& timeSignature, double tempo) {
  return 0.001 * barsToMs(bars, timeSignature, tempo);
}

std::int64_t barsToSamplesRounded(double bars, const Core::TimeSignature& timeSignature,
                                  double tempo, double sampleRate) {
  return beatsToSamplesRounded(timeSignature.barsToBeats(static_cast<float>(bars)), tempo,
                               sampleRate);
}

// The rate of a cycle that lasts the given beats: 0.5 beats at tempo 120 gives 4 Hz.
double beatsToHz(double beats, double tempo) { return tempo / 60.0 / beats; }

double noteValueLengthInBeats(NoteValue value) {
  const auto index = static_cast<std::int32_t>(static_cast<NoteValue::Value>(value));
  if (index >= 0 && index < NoteValue::kNumNamedValues) {
    return kLengths[static_cast<std::size_t>(index)];
  }
  // Outside the table, Undefined has a length of its own, and any other index counts as a quarter
  // note.
  if (index == NoteValue::Undefined) return 35.0;
  return 1.0;
}

double noteValueToHz(NoteValue value, double tempo) {
  return beatsToHz(noteValueLengthInBeats(value), tempo);
}

// Splits 0..1 into numChoices equal parts. With 4 choices, 0.5 gives 2; 1.0 gives 4 before the
// limit and 3 after it, so the top of the range stays a valid index.
float choiceIndexFromNormalised(std::int32_t numChoices, float normalisedValue) {
  const float index =
      std::floor(clampValue(normalisedValue, 0.0f, 1.0f) * static_cast<float>(numChoices));
  const auto last = static_cast<float>(numChoices - 1);
  return index < last ? index : last;
}

NoteValue noteValueFromNormalised(float normalisedValue) {
  return NoteValue(static_cast<std::int32_t>(
      choiceIndexFromNormalised(NoteValue::kNumNamedValues, normalisedValue)));
}

}  // namespace MusicDSP
}  // namespace Quillmar
