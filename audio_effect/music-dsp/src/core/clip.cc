/*
 * Reads a section of a Block's audio, optionally looped, with the section held both in beats and
 * as a sample range. Construction measures the audio and events to find the source length; the
 * constructor with explicit beats then replaces that full range with its own. The sample getters
 * take positions relative to the range start and give silence where there is nothing to read, and
 * getSourcePosition does a similar mapping in beats.
 */
#include "music_dsp/core/clip.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "music_dsp/core/tempo_conversions.h"
#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

// A sample index from a whole number of samples, saturated to the index
// range so that a far-off beat position (or a tempo of 0) cannot overflow
// it; NaN gives 0.
std::int32_t toSampleIndex(double samples) {
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  // NaN has to be caught first, as clamp does not remove it and casting it to an integer is
  // undefined.
  if (std::isnan(samples)) return 0;
  return static_cast<std::int32_t>(std::clamp(samples, kMin, kMax));
}

}  // namespace

Clip::Clip()
    : Clip(Block(), false, std::string(), std::string(), std::string(), std::nullopt,
           std::nullopt) {}

Clip::Clip(Block block_, bool looping_, std::string audioFileUri_, std::string midiFileUri_,
           std::string parameterChangesFileUri_, std::optional<double> tempo_,
           std::optional<double> sampleRate_)
    : looping(looping_),
      block(std::move(block_)),
      audioFileUri(std::move(audioFileUri_)),
      midiFileUri(std::move(midiFileUri_)),
      parameterChangesFileUri(std::move(parameterChangesFileUri_)),
      tempo(tempo_),
      sampleRate(sampleRate_) {
  const double t = getConversionTempo();
  const double sr = getConversionSampleRate();
  startBeats = 0.0;
  endBeats = getContentEndBeats(block, t, sr);
  sourceRange = SampleRange(0, getSourceLengthSamples(block, t, sr));
}

Clip::Clip(Block block_, double startBeats_, double endBeats_, bool looping_,
           std::string audioFileUri_, std::string midiFileUri_,
           std::string parameterChangesFileUri_, std::optional<double> tempo_,
           std::optional<double> sampleRate_)
    : Clip(std::move(block_), looping_, std::move(audioFileUri_), std::move(midiFileUri_),
           std::move(parameterChangesFileUri_), tempo_, sampleRate_) {
  if (!std::isfinite(startBeats_) || !std::isfinite(endBeats_)) {
    throw std::invalid_argument("Clip: start and end beats must be finite numbers");
  }
  // The content-derived range ends at the source length.
  const std::int32_t sourceLength = sourceRange.getEnd();
  const double t = getConversionTempo();
  const double sr = getConversionSampleRate();
  // The start goes to the nearest sample and the end rounds up, so a partly covered last sample is
  // kept: positions of 10.4 and 20.1 samples become 10 and 21.
  const std::int32_t start = toSampleIndex(std::round(beatsToSamples(startBeats_, t, sr)));
  const std::int32_t end = toSampleIndex(std::ceil(beatsToSamples(endBeats_, t, sr)));
  validateSourceRange(sourceLength, start, end);
  startBeats = startBeats_;
  endBeats = endBeats_;
  sourceRange = SampleRange(start, end);
}

// The end only has to be no earlier than the start. It may lie beyond the source length, and reads
// past the audio then give 0.
void Clip::validateSourceRange(std::int32_t sourceLength, std::int32_t start, std::int32_t end) {
  if (end < start) {
    throw std::runtime_error("Clip: source_ start (" + std::to_string(start) +
                             ") must <= source_ end (" + std::to_string(end) + ")");
  }
  if (!isInRange(start, 0, sourceLength)) {
    throw std::runtime_error("Clip: source_ start (" + std::to_string(start) +
                             ") must be within bounds of source_ material [0, " +
                             std::to_string(sourceLength) + ")");
  }
}

float Clip::getSample(int channel, int index) const {
  const std::int32_t start = sourceRange.getStart();
  if (looping) {
    // The index is folded into the range length before the shift: with range [10, 14), index 5
    // reads source sample 11 and index -1 reads 13.
    const std::int32_t length = sourceRange.getLength();
    if (length <= 0) return 0.0f;
    return block.audio.getSampleOrZero(channel, positiveModulo(index, length) + start);
  }
  // Widened to 64 bits so that the sum cannot overflow. A negative index is silent even when the
  // audio has samples before the range start.
  const std::int64_t sourceIndex = static_cast<std::int64_t>(index) + start;
  if (!isInRange<std::int64_t>(sourceIndex, start, sourceRange.getEnd())) return 0.0f;
  return block.audio.getSampleOrZero(channel, static_cast<int>(sourceIndex));
}

float Clip::getInterpolatedSample(int channel, double position) const {
  const std::int32_t start = sourceRange.getStart();
  double a = 0.0;
  double b = 0.0;
  double fraction = 0.0;
  if (looping) {
    const std::int32_t length = sourceRange.getLength();
    if (length <= 0) return 0.0f;
    // Both neighbours wrap, so the last sample blends into the first. With length 4, position -0.5
    // floors to -1, giving i0 = 3 and i1 = 0, and the fraction is -3.5 wrapped to 0.5.
    const std::int32_t i0 = positiveModulo(floorToInt(position), length);
    const std::int32_t i1 = positiveModulo(i0 + 1, length);
    fraction = positiveFmod(position - i0, length);
    a = block.audio.getSampleOrZero(channel, i0 + start);
    b = block.audio.getSampleOrZero(channel, i1 + start);
  } else {
    const int f = floorToInt(position);
    fraction = position - f;
    const std::int64_t i0 = static_cast<std::int64_t>(f) + start;
    const auto read = [&](std::int64_t i) {
      return isInRange<std::int64_t>(i, start, sourceRange.getEnd())
                 ? block.audio.getSampleOrZero(channel, static_cast<int>(i))
                 : 0.0f;
    };
    // A neighbour outside the range counts as 0, so position -0.5 gives half of the first sample.
    a = read(i0);
    b = read(i0 + 1);
  }
  return static_cast<float>(a + fraction * (b - a));
}

double Clip::getSourcePosition(double clipBeats) const {
  const double length = getLengthInBeats();
  // A zero length is not wrapped, as it has no remainder. With startBeats 1 and length 2, clip
  // beat 5 wraps to 1 and maps to source beat 2.
  if (looping && length > 0.0) clipBeats = positiveFmod(clipBeats, length);
  return clipBeats + startBeats;
}

double getMidiEndBeats(const Block& block) {
  // Looks only at the last event, so the events must be in time order; the points of each queue
  // below rely on the same rule.
  return block.midi.empty() ? 0.0 : block.midi.back().time;
}

double getParameterChangesEndBeats(const Block& block) {
  double end = 0.0;
  for (const ParameterValueQueue& queue : block.parameter_changes) {
    if (!queue.points.empty()) end = std::max(end, queue.points.back().time);
  }
  return end;
}

double getEventsEndBeats(const Block& block) {
  return std::max(getMidiEndBeats(block), getParameterChangesEndBeats(block));
}

double getContentEndBeats(const Block& block, double tempo, double sampleRate) {
  // Without audio the last sample index is -1, and the events' end, which is at least 0, takes
  // over.
  const double audioEnd = samplesToBeats(block.audio.getNumSamples() - 1, sampleRate, tempo);
  return std::max(audioEnd, getEventsEndBeats(block));
}

std::int32_t getSourceLengthSamples(const Block& block, double tempo, double sampleRate) {
  const double contentEnd = getContentEndBeats(block, tempo, sampleRate);
  const std::int32_t eventsLength = toSampleIndex(std::ceil(beatsToSamples(contentEnd, tempo, sampleRate)));
  // The audio end measured above is the position of the last sample, one short of the count, so
  // the count itself serves as the lower bound.
  return std::max(eventsLength, block.audio.getNumSamples());
}

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
