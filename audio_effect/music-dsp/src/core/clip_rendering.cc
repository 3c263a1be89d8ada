// Clip::renderMidi, renderParameterChanges and their companions: the clip's
// material over ranges of clip time, looping where the clip loops.
#include <algorithm>
#include <cmath>

#include "music_dsp/core/clip.h"
#include "music_dsp/core/parameter_changes_cropping.h"
#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

// Far more laps than any block covers; it bounds the work for a range that
// is absurdly long against the loop.
constexpr int kMaxLaps = 1 << 16;

// Calls segment(source start, source end, offset) for the source segments
// that the clip range [from, to) covers; the offset turns a source time
// into an output time. Nothing for a looping clip of no length.
template <typename Segment>
void forEachSegment(const Clip& clip, double from, double to, Segment&& segment) {
  const double start = clip.getStartBeats();
  const double end = clip.getEndBeats();
  if (!clip.isLooping()) {
    segment(std::max(from + start, start), std::min(to + start, end), -(start + from));
    return;
  }
  double remaining = to - from;
  if (!(clip.getLengthInBeats() > 0.0) || !std::isfinite(remaining)) return;
  double cursor = clip.getSourcePosition(from);
  double rendered = 0.0;
  for (int lap = 0; remaining > 0.0 && lap < kMaxLaps; ++lap) {
    const double segmentEnd = std::min(cursor + remaining, end);
    // A remainder too small to move the cursor is used up.
    if (!(segmentEnd > cursor) && cursor == start) return;
    segment(cursor, segmentEnd, rendered - cursor);
    remaining -= segmentEnd - cursor;
    rendered += segmentEnd - cursor;
    cursor = start;
  }
}

}  // namespace

void Clip::renderMidi(double from, double to, MidiEventBuffer& destination) const {
  forEachSegment(*this, from, to, [&](double a, double b, double offset) {
    const auto range = block.midi.getEventsInRange(a, b);
    for (auto event = range.first; event != range.second; ++event) {
      MidiEvent moved = *event;
      moved.time += offset;
      destination.addEvent(moved);
    }
  });
}

void Clip::renderParameterChanges(double from, double to, ParameterChanges& destination) const {
  if (!looping) {
    cropParameterChanges(block.parameter_changes, destination, startBeats, endBeats,
                         startBeats + from, startBeats + to, -(startBeats + from));
    return;
  }
  forEachSegment(*this, from, to, [&](double a, double b, double offset) {
    cropParameterChanges(block.parameter_changes, destination, startBeats, endBeats, a, b, offset);
  });
}

void Clip::renderParameterValuesAt(double clipBeats, ParameterChanges& destination) const {
  const double position = clampValue(getSourcePosition(clipBeats), startBeats, endBeats);
  for (const ParameterValueQueue& queue : block.parameter_changes) {
    if (queue.points.empty()) continue;
    destination.addParameterChange({queue.parameter_index, 0.0, queue.getValueAt(position)});
  }
}

void Clip::copyParameterChangesInRange(double a, double b, double offset,
                                       ParameterChanges& destination) const {
  for (const ParameterValueQueue& queue : block.parameter_changes) {
    const auto range = queue.getPointsInRange(a, b);
    for (auto point = range.first; point != range.second; ++point) {
      destination.addParameterChange({queue.parameter_index, point->time - a + offset, point->value});
    }
  }
}

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
