/*
 * Renders one clip, placed on a beat timeline, into blocks. render() runs audio, MIDI and
 * parameter changes in turn, and each step maps the block's beat range to the clip's own time and
 * writes at sample positions within the block. Outside the clip, audio and MIDI add nothing, while
 * parameters hold the value at the clip's edge. The scratch buffers are cleared after use, so each
 * block starts with empty ones.
 */
#include "music_dsp/processors/sequenced_clip_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "music_dsp/core/parameter_changes_cropping.h"
#include "music_dsp/core/tempo_conversions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace SourceProcessorUtilities {
namespace {

// A sample count from beats, rounded or floored, kept inside the 64-bit range.
std::int64_t toSampleCount(double samples) {
  // The limit lies just below 2^63 (about 9.22e18), so the cast is defined even for infinities.
  // NaN is caught first because clamping would let it through.
  constexpr double kLimit = 9.0e18;
  if (std::isnan(samples)) return 0;
  return static_cast<std::int64_t>(std::clamp(samples, -kLimit, kLimit));
}

}  // namespace

int getNumChannelsOf(const std::unique_ptr<SequencedClip>& sequencedClip) {
  return sequencedClip ? sequencedClip->getItem().getNumChannels() : 0;
}

SequencedClipRenderer::SequencedClipRenderer(std::unique_ptr<SequencedClip> clip)
    : sequencedClip(std::move(clip)),
      midiScratch(kScratchCapacity),
      parameterScratchA(kScratchCapacity),
      parameterScratchB(kScratchCapacity) {}

// The guard lets the three steps dereference the clip and treat n - 1 as a valid sample index.
void SequencedClipRenderer::render(Core::Block& block) {
  if (!sequencedClip || block.context.num_samples <= 0) return;
  renderAudio(block);
  renderMidi(block);
  renderParameterChanges(block);
}

void SequencedClipRenderer::renderAudio(Core::Block& block) {
  const Core::ProcessingContext& context = block.context;
  const int n = std::min(context.num_samples, block.audio.getNumSamples());
  const double p = context.beat_position;
  const double blockEnd = p + samplesToBeats(context.num_samples, context.sample_rate, context.tempo);
  if (!sequencedClip->overlaps(p, blockEnd)) return;
  const Core::Clip& clip = sequencedClip->getItem();
  const auto samplesAt = [&](double timelineBeats) {
    return toSampleCount(std::round(
        beatsToSamples(sequencedClip->toItemTime(timelineBeats), context.tempo, context.sample_rate)));
  };
  // s0 is the clip sample under the block's first sample, and s1 is the exclusive end of reading.
  // At 120 BPM and 48 kHz a beat is 24000 samples, so a block starting at item time -0.01 has s0 =
  // -240 and clip sample 0 plays at i = 240.
  const std::int64_t s0 = samplesAt(p);
  const std::int64_t s1 = samplesAt(std::min(blockEnd, sequencedClip->getTimelineEndBeats()));
  const int channels = std::min(block.audio.getNumChannels(), clip.getNumChannels());
  for (int i = 0; i < n; ++i) {
    const std::int64_t d = i + s0;
    // Clip indices are ints: past them (over 12 hours at 48 kHz) stays silent.
    if (d < 0 || d >= s1 || d > std::numeric_limits<int>::max()) continue;
    for (int j = 0; j < channels; ++j) {
      block.audio.getWritePointer(j, i)[0] = clip.getSample(j, static_cast<int>(d));
    }
  }
}

void SequencedClipRenderer::renderMidi(Core::Block& block) {
  const Core::ProcessingContext& context = block.context;
  const int n = context.num_samples;
  const double p = context.beat_position;
  const double blockEnd = p + samplesToBeats(n, context.sample_rate, context.tempo);
  if (!sequencedClip->overlaps(p, blockEnd)) return;
  sequencedClip->getItem().renderMidi(sequencedClip->toItemTime(p),
                                      sequencedClip->toItemTime(blockEnd), midiScratch);
  const auto range = midiScratch.getEventsInRange(sequencedClip->getItemStartOffset(p),
                                                  sequencedClip->getItemEndInRange(p, blockEnd));
  for (auto event = range.first; event != range.second; ++event) {
    Core::MidiEvent placed = *event;
    // Event times are beats from the block's start here: 1/64 beat at 120 BPM and 48 kHz gives
    // sample 375. The cap keeps an event landing on the block's end at n - 1.
    const double at = std::floor(beatsToSamples(placed.time, context.tempo, context.sample_rate));
    placed.time = std::min(at, static_cast<double>(n - 1));
    block.midi.addEvent(placed);
  }
  midiScratch.clear();
}

// Moves points timed in beats onto whole samples. The value is read again at the rounded-down
// time: a point at sample 10.6 goes to 10 with the queue's value at 10.
void SequencedClipRenderer::quantiseInto(const Core::ParameterChanges& changes,
                                         Core::Block& block) const {
  const Core::ProcessingContext& context = block.context;
  for (const Core::ParameterValueQueue& queue : changes) {
    for (const Core::ParameterValueQueue::Point& point : queue.points) {
      const std::int64_t q =
          toSampleCount(std::floor(beatsToSamples(point.time, context.tempo, context.sample_rate)));
      const float value = queue.getValueAt(samplesToBeats(q, context.sample_rate, context.tempo));
      block.parameter_changes.addParameterChange(
          {queue.parameter_index, static_cast<double>(q), value});
    }
  }
}

void SequencedClipRenderer::renderParameterChanges(Core::Block& block) {
  const Core::ProcessingContext& context = block.context;
  const int n = context.num_samples;
  const double p = context.beat_position;
  // The range ends at the last sample's time, not the block's end: 512 samples span 511 steps.
  const double last = p + samplesToBeats(n - 1, context.sample_rate, context.tempo);
  const Core::Clip& clip = sequencedClip->getItem();
  if (sequencedClip->overlaps(p, last)) {
    clip.renderParameterChanges(sequencedClip->toItemTime(p), sequencedClip->toItemTime(last),
                                parameterScratchA);
    Core::cropParameterChanges(parameterScratchA, parameterScratchB,
                               sequencedClip->getItemStartOffset(p),
                               sequencedClip->getItemEndInRange(p, last), 0.0, last - p, 0.0);
    quantiseInto(parameterScratchB, block);
    parameterScratchA.clear();
    parameterScratchB.clear();
    return;
  }
  const double timelineStart = sequencedClip->getTimelineStartBeats();
  // For a clip over beats 4 to 8, a block ending at 3 takes the value at 4, and one starting at 9
  // takes the value at 8.
  const double edge = last <= timelineStart ? timelineStart : sequencedClip->getTimelineEndBeats();
  clip.renderParameterValuesAt(sequencedClip->toItemTime(edge), parameterScratchB);
  quantiseInto(parameterScratchB, block);
  // Hold the value to the block's last sample.
  const double lastSample = n - 1;
  for (Core::ParameterValueQueue& queue : block.parameter_changes) {
    if (!queue.points.empty() && queue.points.back().time < lastSample) {
      block.parameter_changes.addParameterChange(
          {queue.parameter_index, lastSample, queue.points.back().value});
    }
  }
  parameterScratchB.clear();
}

}  // namespace SourceProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
