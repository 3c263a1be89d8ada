// Source material (the audio, MIDI events and parameter changes of one
// block) played between a start and an end position in beats, once or
// looping, with the tempo and sample rate that relate its beats to its
// samples and the URIs its material came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "music_dsp/core/block.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

// Sample indices [start, end).
class SampleRange {
 public:
  SampleRange() = default;
  SampleRange(std::int32_t start, std::int32_t end) : start(start), end(end) {}
  std::int32_t getStart() const { return start; }
  std::int32_t getEnd() const { return end; }
  std::int32_t getLength() const { return end - start; }

 private:
  std::int32_t start = 0;
  std::int32_t end = 0;
};

class Clip {
 public:
  // Conversions use these when the clip has no tempo or sample rate.
  static constexpr double kDefaultTempo = 120.0;
  static constexpr double kDefaultSampleRate = 44100.0;

  Clip();
  // From 0 beats to the content's end; no validation.
  Clip(Block block, bool looping, std::string audioFileUri, std::string midiFileUri,
       std::string parameterChangesFileUri, std::optional<double> tempo,
       std::optional<double> sampleRate);
  // Between the given source beats; throws what validateSourceRange throws,
  // and std::invalid_argument for beats that are not finite.
  Clip(Block block, double startBeats, double endBeats, bool looping, std::string audioFileUri,
       std::string midiFileUri, std::string parameterChangesFileUri, std::optional<double> tempo,
       std::optional<double> sampleRate);

  int getNumChannels() const { return block.audio.getNumChannels(); }
  const std::string& getAudioFileUri() const { return audioFileUri; }
  const std::string& getMidiFileUri() const { return midiFileUri; }
  const std::string& getParameterChangesFileUri() const { return parameterChangesFileUri; }
  std::optional<double> getTempo() const { return tempo; }
  std::optional<double> getSampleRate() const { return sampleRate; }
  double getStartBeats() const { return startBeats; }
  double getEndBeats() const { return endBeats; }
  double getLengthInBeats() const { return endBeats - startBeats; }
  bool isLooping() const { return looping; }
  const Block& getBlock() const { return block; }
  const SampleRange& getSourceRange() const { return sourceRange; }
  // The tempo and sample rate the clip's conversions use.
  double getConversionTempo() const { return tempo.value_or(kDefaultTempo); }
  double getConversionSampleRate() const { return sampleRate.value_or(kDefaultSampleRate); }

  // The sample at a clip sample index (samples from the clip's start); 0
  // outside the range of a clip that does not loop, outside the audio, and
  // for a looping clip whose range is empty.
  float getSample(int channel, int index) const;
  // Linear interpolation at a fractional clip sample position, across the
  // loop point when looping; 0 where getSample gives 0.
  float getInterpolatedSample(int channel, double position) const;
  // The source time a clip time maps to, wrapped into the clip when looping
  // (a looping clip of no length does not wrap).
  double getSourcePosition(double clipBeats) const;

  // Rendering over clip time, into buffers the caller owns; nothing is
  // cleared, and what does not fit is dropped. Times come out relative to
  // the range start. A looping clip of no length renders nothing.
  // The events of [from, to).
  void renderMidi(double from, double to, MidiEventBuffer& destination) const;
  // The automation of [from, to], with edge points that hold its value.
  void renderParameterChanges(double from, double to, ParameterChanges& destination) const;
  // One point at time 0 per parameter: its value at that clip time.
  void renderParameterValuesAt(double clipBeats, ParameterChanges& destination) const;
  // The points of source time [a, b], moved to t - a + offset, without edges.
  void copyParameterChangesInRange(double a, double b, double offset,
                                   ParameterChanges& destination) const;

  // Throws std::runtime_error when end < start or start is outside
  // [0, sourceLength).
  static void validateSourceRange(std::int32_t sourceLength, std::int32_t start, std::int32_t end);

 private:
  SampleRange sourceRange;
  double startBeats = 0.0;
  double endBeats = 0.0;
  bool looping = false;
  Block block;
  std::string audioFileUri;
  std::string midiFileUri;
  std::string parameterChangesFileUri;
  std::optional<double> tempo;
  std::optional<double> sampleRate;
};

// The time of the last MIDI event, 0 without events.
double getMidiEndBeats(const Block& block);
// The latest last-point time over all queues, 0 without queues.
double getParameterChangesEndBeats(const Block& block);
double getEventsEndBeats(const Block& block);
// Up to the position of the last audio sample, or the last event if later.
double getContentEndBeats(const Block& block, double tempo, double sampleRate);
// The samples up to the content end, at least the audio's length.
std::int32_t getSourceLengthSamples(const Block& block, double tempo, double sampleRate);

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
