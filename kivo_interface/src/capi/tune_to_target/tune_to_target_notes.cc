/*
 * Turns frame-by-frame pitch into sung notes, splits and matches them against a melody, and turns
 * notes back into MIDI events or frame pitches. The functions keep no state: lists of NoteEvent,
 * with times in seconds and pitches in semitones, carry the data from one to the next. Frames
 * without a pitch hold -1, which the voicing tests reject. Segmentation places a note two frames
 * earlier than its frame index, and splitAtTargetChanges adds those two frames back, so the two
 * must change together. Matching takes its cost and its correction as functions, which
 * makeNoteCost and makeNoteDescent build.
 */
#include "kivo_interface/src/capi/tune_to_target/tune_to_target_notes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace kivocore {
namespace capi {
namespace TuneToTarget {
namespace {

using Quillmar::MusicDSP::Core::MidiEvent;
using Quillmar::MusicDSP::Core::MidiEventBuffer;

// One octave of pitch difference is one period of the pitch term.
constexpr float kPitchFactor = 0.5235988f;  // pi / 6

// NaN fails both comparisons and the -1 of an empty frame fails the first, so neither counts as a
// pitch.
bool isValidPitch(float pitch) { return pitch >= 0.0f && pitch < 128.0f; }

// Sorts the caller's n values in place and needs n of at least 1. For an even count it averages
// the middle two: 60, 61, 62, 64 gives 61.5.
float median(std::vector<float>::iterator first, std::size_t n) {
  std::sort(first, first + static_cast<std::ptrdiff_t>(n));
  if (n % 2 == 1) return first[static_cast<std::ptrdiff_t>(n / 2)];
  return 0.5f * (first[static_cast<std::ptrdiff_t>(n / 2 - 1)] +
                 first[static_cast<std::ptrdiff_t>(n / 2)]);
}

// A sung note ends where the pitch leaves it for good: kNoteLeaveFrames
// frames in a row more than kNoteLeaveSemitones from the median of the
// note's last kNoteMedianFrames frames. A legato step between notes keeps
// the voice (and its energy) going, so the voicing alone runs the two notes
// into one; a vibrato or the tracker's jitter stays well within the bound.
constexpr float kNoteLeaveSemitones = 0.75f;
// All four frames must lie inside the run, so a departure in its last three frames stays part of
// the note.
constexpr std::size_t kNoteLeaveFrames = 4;
constexpr std::size_t kNoteMedianFrames = 64;

// The frame at which the part of a voiced run from `start` (up to `end`)
// leaves its note, or `end`.
std::size_t noteLeaves(const std::vector<float>& pitch, std::size_t start, std::size_t end,
                       std::vector<float>& scratch) {
  // Starting one past the first frame makes the result greater than start, which is what lets the
  // loop in segment move on.
  for (std::size_t i = start + 1; i + kNoteLeaveFrames <= end; ++i) {
    // The window grows with the note and then slides: with start at 10, frame 12 looks back to 10
    // and frame 100 back to 36.
    const std::size_t from = i - std::min(i - start, kNoteMedianFrames);
    scratch.assign(pitch.begin() + static_cast<std::ptrdiff_t>(from),
                   pitch.begin() + static_cast<std::ptrdiff_t>(i));
    // A partial sort is enough for one middle value. For an even window this is the upper of the
    // middle two, not their average as in median.
    const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    const float held = *middle;
    bool left = true;
    // One frame back within the bound ends the test, so a short slip of the tracker does not split
    // the note.
    for (std::size_t k = i; k < i + kNoteLeaveFrames && left; ++k) {
      left = std::fabs(pitch[k] - held) > kNoteLeaveSemitones;
    }
    if (left) return i;
  }
  return end;
}

// Finds each run of voiced frames, cuts it with noteLeaves and keeps the parts that are long
// enough. Taking the median sorts those frames inside trackerPitch itself, so a caller that still
// needs them in time order must keep a copy.
template <typename Voiced>
std::vector<NoteEvent> segment(std::vector<float>& trackerPitch, float minFrames, float hopSeconds,
                               Voiced voiced) {
  std::vector<NoteEvent> notes;
  std::vector<float> scratch;
  scratch.reserve(kNoteMedianFrames);
  const std::size_t count = trackerPitch.size();
  std::size_t i = 0;
  while (i < count) {
    if (!voiced(i)) {
      ++i;
      continue;
    }
    // The whole run is measured before any part of it is sorted, so the voicing test sees the
    // frames in their original order.
    std::size_t end = i;
    while (end < count && voiced(end)) ++end;
    // Each note of the run, split where the pitch leaves one for the next.
    while (i < end) {
      const std::size_t s = i;
      i = noteLeaves(trackerPitch, s, end, scratch);
      const std::size_t n = i - s;
      // The length must exceed the minimum: with minFrames at 5, a part of 5 frames is dropped and
      // one of 6 is kept. Frames of a dropped part are not joined to the next note.
      if (static_cast<float>(n) > minFrames) {
        const float pitch = median(trackerPitch.begin() + static_cast<std::ptrdiff_t>(s), n);
        // With a hop of 0.01 s, a part of 30 frames from frame 12 runs from 0.10 to 0.40 s. One
        // from frame 0 starts at a negative time.
        const float start = (static_cast<float>(s) - 2.0f) * hopSeconds;
        notes.push_back({start, (static_cast<float>(s) - 2.0f + static_cast<float>(n)) * hopSeconds,
                         pitch});
      }
    }
  }
  return notes;
}

// How a sung note is split where the melody changes under it.
constexpr float kSplitEdgeSeconds = 0.1f;
constexpr float kSplitSearchSeconds = 0.15f;
constexpr float kSplitSideSeconds = 0.3f;
constexpr float kSplitMinStep = 0.05f;  // semitones
// Each frame's pitch counts at most this far from the note's median, so an
// octave slip of the tracker moves a side's mean by little.
constexpr float kSplitClamp = 1.0f;

// Works on a copy, so that the frame pitches keep their time order for the later splits. The range
// must not be empty.
float medianOf(const std::vector<float>& pitch, std::size_t from, std::size_t to,
               std::vector<float>& scratch) {
  scratch.assign(pitch.begin() + static_cast<std::ptrdiff_t>(from),
                 pitch.begin() + static_cast<std::ptrdiff_t>(to));
  return median(scratch.begin(), scratch.size());
}

// The mean of v[from, to) and its mean absolute deviation.
std::pair<float, float> meanAndSpread(const std::vector<float>& v, std::size_t from, std::size_t to) {
  // The range must hold at least one frame, as its length is the divisor. For 60, 60, 61, 61 the
  // mean is 60.5 and the spread 0.5.
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += v[i];
  const double mean = sum / static_cast<double>(to - from);
  double deviation = 0.0;
  for (std::size_t i = from; i < to; ++i) deviation += std::fabs(v[i] - mean);
  return {static_cast<float>(mean), static_cast<float>(deviation / static_cast<double>(to - from))};
}

struct TargetChange {
  float time = 0.0f;       // seconds
  float direction = 0.0f;  // +1 up, -1 down
};

// Sorts a copy by start, because the target list need not be in that order; notes with the same
// start keep their given order.
std::vector<TargetChange> targetChanges(const std::vector<NoteEvent>& target) {
  std::vector<NoteEvent> sorted = target;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const NoteEvent& a, const NoteEvent& b) { return a.start < b.start; });
  std::vector<TargetChange> changes;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const float step = sorted[i].pitch - sorted[i - 1].pitch;
    // A repeated pitch gives the singer no step to follow, so it is no place to split.
    if (step == 0.0f || !std::isfinite(step)) continue;
    // The change is put midway between the two notes: an end at 1.0 and a start at 1.2 give 1.1.
    changes.push_back({0.5f * (sorted[i - 1].end + sorted[i].start), step > 0.0f ? 1.0f : -1.0f});
  }
  return changes;
}

}  // namespace

// Looks near each melody change for the frame where the sung pitch steps most clearly the same
// way, and cuts the note there. The parts cover the same time as the note, and a note without such
// a step comes out unchanged.
std::vector<NoteEvent> splitAtTargetChanges(const std::vector<NoteEvent>& sung,
                                            const std::vector<float>& framePitch,
                                            float hopSeconds,
                                            const std::vector<NoteEvent>& target) {
  // Written as a negation so that a NaN hop also returns the notes unsplit instead of dividing by
  // it.
  if (!(hopSeconds > 0.0f)) return sung;
  const std::vector<TargetChange> changes = targetChanges(target);
  // A melody shifted far off the take (or a time that is not finite) lands
  // far outside every note, never past what a frame index holds.
  const auto frames = [hopSeconds](float seconds) {
    const double at = static_cast<double>(seconds) / static_cast<double>(hopSeconds);
    return static_cast<std::ptrdiff_t>(std::isnan(at) ? -1e12 : std::clamp(at, -1e12, 1e12));
  };
  // Undoes the two-frame shift of segment: at a hop of 0.01 s, 0.10 s is frame 12 again.
  const auto frameOf = [&](float time) { return frames(time) + 2; };
  // At a hop of 0.01 s these come to 10, 15 and 30 frames. Edge and side stay at one frame or
  // more, however long the hop.
  const std::ptrdiff_t edge = std::max<std::ptrdiff_t>(1, frames(kSplitEdgeSeconds));
  const std::ptrdiff_t search = frames(kSplitSearchSeconds);
  const std::ptrdiff_t side = std::max<std::ptrdiff_t>(1, frames(kSplitSideSeconds));
  const auto count = static_cast<std::ptrdiff_t>(framePitch.size());
  // Shared by all notes, but only the current note's frames are rewritten, so the means below must
  // stay between first and last.
  std::vector<float> clamped(framePitch.size());
  std::vector<float> scratch;
  std::vector<NoteEvent> split;
  const auto index = [](std::ptrdiff_t i) { return static_cast<std::size_t>(i); };
  for (const NoteEvent& note : sung) {
    const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, frameOf(note.start));
    const std::ptrdiff_t last = std::min(count, frameOf(note.end));
    // For a note at 60, a frame that slipped to 72 counts as 61. The medians below still use the
    // unclamped pitch.
    for (std::ptrdiff_t i = first; i < last; ++i) {
      clamped[index(i)] =
          std::clamp(framePitch[index(i)], note.pitch - kSplitClamp, note.pitch + kSplitClamp);
    }
    std::ptrdiff_t from = first;  // the first frame of the part not yet split off
    NoteEvent part = note;
    for (std::size_t c = 0; c < changes.size(); ++c) {
      const std::ptrdiff_t at = frameOf(changes[c].time);
      // Both parts must keep at least edge frames. With from 100, last 200, edge 10 and search 15,
      // a change at 150 is sought in 135 to 165 and one at 195 only in 180 to 190. A change far
      // from the note leaves an empty range and is skipped.
      const std::ptrdiff_t low = std::max(from + edge, at - search);
      const std::ptrdiff_t high = std::min(last - edge, at + search);
      if (low > high) continue;
      // Each side stops halfway to the neighbouring changes.
      const std::ptrdiff_t before =
          c == 0 ? from : std::max(from, (frameOf(changes[c - 1].time) + at) / 2);
      const std::ptrdiff_t after =
          c + 1 == changes.size() ? last
                                  : std::min(last, (frameOf(changes[c + 1].time) + at + 1) / 2);
      float bestStep = 0.0f, bestSpread = 0.0f;
      std::ptrdiff_t best = -1;
      for (std::ptrdiff_t j = low; j <= high; ++j) {
        // Each side reaches up to side frames from the candidate but not past its bound, and must
        // hold a frame, since meanAndSpread divides by the count.
        const std::ptrdiff_t a = std::max(before, j - side), e = std::min(after, j + side);
        if (j - a < 1 || e - j < 1) continue;
        const auto [m0, s0] = meanAndSpread(clamped, index(a), index(j));
        const auto [m1, s1] = meanAndSpread(clamped, index(j), index(e));
        // The direction makes a step that follows the melody positive. From 60.1 to 60.9 counts as
        // 0.8 under a rise and -0.8 under a fall, so a move against the melody never passes the
        // minimum step.
        const float step = changes[c].direction * (m1 - m0);
        // The first candidate is taken whatever its sign, and of equal steps the earliest stays.
        if (best < 0 || step > bestStep) {
          bestStep = step;
          bestSpread = 0.5f * (s0 + s1);
          best = j;
        }
      }
      // A vibrato moves the mean of a side by at most two thirds of its
      // spread; a step must stand out of the pitch's own wandering.
      if (best < 0 || bestStep < kSplitMinStep || bestStep < bestSpread) continue;
      // A step that peaks at the end of the search lies beyond it: a note
      // of its own the singer took later (or earlier), not this change.
      if (best == at - search || best == at + search) continue;
      // Back from frame to time with the same two-frame shift: frame 152 at 0.01 s ends the part
      // at 1.50 s.
      part.end = static_cast<float>(best - 2) * hopSeconds;
      part.pitch = medianOf(framePitch, index(from), index(best), scratch);
      split.push_back(part);
      // The next part starts exactly where this one ends, and later changes are sought only in
      // what is left of the note.
      part.start = part.end;
      from = best;
    }
    part.end = note.end;
    // A note that was never split keeps the pitch it came with; otherwise the last part gets its
    // own median.
    if (from != first) part.pitch = medianOf(framePitch, index(from), index(last), scratch);
    split.push_back(part);
  }
  return split;
}

// Squares the time differences with a weight chosen by their sign. With weights 2 and 1, starting
// 0.5 s late costs 0.5 and starting 0.5 s early 0.25. At the end the difference is reversed, so
// ending too soon takes the late weight. The pitch term is 0 at a unison or any whole octave and
// greatest, 2, at six semitones.
NoteCost makeNoteCost(float lateWeight, float earlyWeight, float endWeight) {
  const auto w = [lateWeight, earlyWeight](float x) {
    return (x >= 0.0f ? lateWeight : earlyWeight) * x * x;
  };
  return [w, endWeight](const NoteEvent& a, const NoteEvent& b) {
    return w(a.start - b.start) + endWeight * w(b.end - a.end) +
           (1.0f - std::cos(kPitchFactor * (a.pitch - b.pitch)));
  };
}

// Gives the direction in which moving note a lowers the cost above, scaled so that the early slope
// is 1; earlyWeight must therefore not be zero. With weights 2 and 1, a start 0.1 s late
// contributes -0.2 and one 0.1 s early +0.1.
NoteDescent makeNoteDescent(float lateWeight, float earlyWeight, float endWeight) {
  const float lateSlope = lateWeight / earlyWeight;
  const auto v = [lateSlope](float x) { return x >= 0.0f ? -lateSlope * x : -x; };
  return [v, endWeight](const NoteEvent& a, const NoteEvent& b) {
    Drift g;
    g.time = v(a.start - b.start) - endWeight * v(b.end - a.end);
    // Close to -1 times the difference when it is small: one semitone above gives about -0.95. It
    // goes to zero at six semitones, where neither direction is nearer.
    g.pitch = -std::sin(kPitchFactor * (a.pitch - b.pitch)) / kPitchFactor;
    return g;
  };
}

// Shifts the values k places towards the front, or back for a negative k, and fills the freed
// places with -1: 1, 2, 3, 4 becomes 3, 4, -1, -1 for k = 2. A shift beyond the length clears
// everything.
void advanceFrames(std::vector<float>& values, int k) {
  const std::size_t n = values.size();
  if (k >= 0) {
    const std::size_t shift = std::min(n, static_cast<std::size_t>(k));
    std::move(values.begin() + static_cast<std::ptrdiff_t>(shift), values.end(), values.begin());
    std::fill(values.end() - static_cast<std::ptrdiff_t>(shift), values.end(), -1.0f);
  } else {
    // Widened before the sign is turned, since the lowest int has no positive counterpart.
    const std::size_t shift = std::min(n, static_cast<std::size_t>(-static_cast<long long>(k)));
    // The ranges overlap, so the copy runs from the back; from the front it would overwrite values
    // not yet moved.
    std::move_backward(values.begin(), values.end() - static_cast<std::ptrdiff_t>(shift),
                       values.end());
    std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(shift), -1.0f);
  }
}

std::vector<NoteEvent> segmentNotes(std::vector<float>& trackerPitch,
                                    const std::vector<float>& flags,
                                    const std::vector<float>& decisionPitch, float minFrames,
                                    float hopSeconds) {
  // Frames beyond the shortest input count as unvoiced, so unequal lengths are never read past
  // their end.
  const std::size_t count = std::min({trackerPitch.size(), flags.size(), decisionPitch.size()});
  // Sorting happens only inside runs, which the voicing test has left behind.
  return segment(trackerPitch, minFrames, hopSeconds, [&](std::size_t i) {
    return i < count && isValidPitch(trackerPitch[i]) && flags[i] == 0.0f &&
           isValidPitch(decisionPitch[i]);
  });
}

// The same segmentation when there is no decision pitch to confirm a frame; it reorders
// trackerPitch in the same way.
std::vector<NoteEvent> segmentNotesWithoutDecision(std::vector<float>& trackerPitch,
                                                   const std::vector<float>& flags,
                                                   float minFrames, float hopSeconds) {
  const std::size_t count = std::min(trackerPitch.size(), flags.size());
  return segment(trackerPitch, minFrames, hopSeconds, [&](std::size_t i) {
    return i < count && isValidPitch(trackerPitch[i]) && flags[i] == 0.0f;
  });
}

// Event times are in beats: at tempo 120, beat 3 falls at 1.5 s plus the shift. The tempo must not
// be zero.
std::vector<NoteEvent> targetNotesFromMidi(const MidiEventBuffer& events, double tempo,
                                           double timeShift) {
  const double beatsPerSecond = tempo / 60.0;
  const auto seconds = [&](double beats) {
    return static_cast<float>(timeShift + beats / beatsPerSecond);
  };
  std::array<float, 256> onTimes{};
  std::vector<NoteEvent> notes;
  for (const MidiEvent& event : events) {
    if (event.type == 0x90) {
      onTimes[event.data1] = seconds(event.time);
    } else if (event.type == 0x80) {
      // A note is added when it ends, so overlapping notes come out in the order of their ends,
      // and one that never ends yields nothing.
      notes.push_back({onTimes[event.data1], seconds(event.time), static_cast<float>(event.data1)});
    }
  }
  return notes;
}

// Each valid note weighs the same, however long it is. With none, the result is 0.
float averageNotePitch(const std::vector<NoteEvent>& notes) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const NoteEvent& note : notes) {
    if (!isValidPitch(note.pitch)) continue;
    sum += note.pitch;
    ++n;
  }
  return n == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(n));
}

float averageValidPitch(const std::vector<float>& values) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const float v : values) {
    if (!isValidPitch(v)) continue;
    sum += v;
    ++n;
  }
  return n == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(n));
}

// Counts note-on and note-off alike, which leaves the average as it is when they come in pairs: 60
// and 64 give 62.
float averageMidiNote(const MidiEventBuffer& events) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const MidiEvent& event : events) {
    if (event.type != 0x90 && event.type != 0x80) continue;
    sum += event.data1;
    ++n;
  }
  return n == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(n));
}

// The difference in whole octaves, signed as sung minus target: 50 against 63 gives -12. Exactly
// half an octave rounds away from zero, so 6 gives 12.
float octaveShift(float averageSung, float averageTarget) {
  // + 0 turns a shift of -0 into 0.
  return 12.0f * std::round((averageSung - averageTarget) / 12.0f) + 0.0f;
}

// Gives each sung note the pitch of its cheapest target note and leaves its times alone. The drift
// carries the singer's recent error in time and pitch from note to note, so the order of the notes
// affects the result.
std::vector<NoteEvent> alignNotesToTarget(const std::vector<NoteEvent>& sung,
                                          const std::vector<NoteEvent>& target,
                                          const NoteCost& cost, const NoteDescent& descent) {
  if (sung.empty() || target.empty()) return sung;
  std::vector<NoteEvent> aligned;
  aligned.reserve(sung.size());
  Drift drift;
  for (const NoteEvent& d : sung) {
    const NoteEvent s{d.start + drift.time, d.end + drift.time, d.pitch + drift.pitch};
    // Starting from the first target note keeps the pointer valid even when every cost is NaN.
    const NoteEvent* best = &target.front();
    float lowest = std::numeric_limits<float>::max();
    for (const NoteEvent& t : target) {
      const float c = cost(s, t);
      // Of targets that cost the same, the one listed first wins.
      if (c < lowest) {
        lowest = c;
        best = &t;
      }
    }
    aligned.push_back({d.start, d.end, best->pitch});
    const Drift g = descent(s, *best);
    // Half of each correction is added and the total fades by a tenth per note: from zero, a
    // correction of -0.2 gives -0.09, and a following one of 0 leaves -0.081.
    drift.time = 0.9f * (drift.time + 0.5f * g.time);
    drift.pitch = 0.9f * (drift.pitch + 0.5f * g.pitch);
  }
  return aligned;
}

// Apart from rounding, the two passes leave the start in place and move the end by the full lag:
// 1.0 to 2.0 with a lag of 0.2 becomes 1.0 to 2.2.
void applyLag(std::vector<NoteEvent>& notes, float lagSeconds) {
  const float half = 0.5f * lagSeconds;
  for (NoteEvent& note : notes) {
    note.start += half;
    note.end += half;
  }
  for (NoteEvent& note : notes) {
    note.start -= half;
    note.end += half;
  }
  for (std::size_t i = 1; i < notes.size(); ++i) {
    // Where the longer note now overlaps the next, both meet in the middle: an end at 2.2 and a
    // start at 2.0 become 2.1. This compares neighbours only, so the notes must be in time order.
    if (notes[i - 1].end > notes[i].start) {
      const float middle = 0.5f * (notes[i].start + notes[i - 1].end);
      notes[i - 1].end = middle;
      notes[i].start = middle;
    }
  }
}

// Replaces the matched melody with a fixed pattern. Modes 1 and 3 keep the notes' times, mode 2
// puts one note over the whole duration even if the list was empty, and other values change
// nothing.
void applyTargetMode(std::vector<NoteEvent>& notes, int32_t targetMode, float durationSeconds) {
  switch (targetMode) {
    case 1:
      for (NoteEvent& note : notes) note.pitch = 58.0f;
      break;
    case 2:
      notes.assign(1, NoteEvent{0.0f, durationSeconds, 58.0f});
      break;
    case 3:
      for (std::size_t i = 0; i < notes.size(); ++i) notes[i].pitch = i % 2 == 0 ? 55.0f : 58.0f;
      break;
    default:
      break;
  }
}

Quillmar::MusicDSP::Core::MidiEventBuffer notesToMidiEvents(const std::vector<NoteEvent>& notes,
                                                            double sampleRate) {
  MidiEventBuffer events(2 * notes.size());
  for (const NoteEvent& note : notes) {
    // A pitch shifted out of the MIDI range still names a note the
    // corrector can hold; NaN names the lowest.
    const float clamped = note.pitch >= 0.0f ? std::min(note.pitch, 127.0f) : 0.0f;
    // The fraction is dropped, not rounded, so 60.9 becomes note 60.
    const auto number = static_cast<std::uint8_t>(clamped);
    // Event times are in samples: 1.5 s at 48000 Hz is 72000.
    events.addEvent({static_cast<double>(note.start) * sampleRate, 0x90, 0, number, 64});
    events.addEvent({static_cast<double>(note.end) * sampleRate, 0x80, 0, number, 64});
  }
  return events;
}

// Joins neighbours of equal pitch only if one starts exactly where the other ends; the smallest
// gap keeps them apart. 60 from 0 to 1 and 60 from 1 to 2 become one note from 0 to 2.
std::vector<NoteEvent> mergeRepeatedNotes(const std::vector<NoteEvent>& notes) {
  if (notes.empty()) return notes;
  std::vector<NoteEvent> merged;
  NoteEvent held = notes.front();
  for (std::size_t i = 1; i < notes.size(); ++i) {
    const NoteEvent& note = notes[i];
    if (note.pitch == held.pitch && note.start == held.end) {
      held.end = note.end;
    } else {
      merged.push_back(held);
      held = note;
    }
  }
  // The loop stores a note only once a different one follows, so the last is stored here.
  merged.push_back(held.start == notes.back().start ? notes.back() : held);
  return merged;
}

// Samples the notes at one pitch per hop, with -1 in the gaps; the notes must be in time order.
// With a step of 0.25 s, a note from 0.5 to 1.0 gives -1, -1, then its pitch twice, then -1 up to
// frameCount.
std::vector<float> notesToFramePitches(const std::vector<NoteEvent>& notes, std::size_t frameCount,
                                       double rate, double hop) {
  std::vector<NoteEvent> withGaps;
  float previousEnd = 0.0f;
  for (const NoteEvent& note : notes) {
    if (note.start > previousEnd) withGaps.push_back({previousEnd, note.start, -1.0f});
    withGaps.push_back(note);
    previousEnd = note.end;
  }
  std::vector<float> pitches;
  pitches.reserve(frameCount);
  const double step = hop / rate;
  double time = 0.0;
  for (const NoteEvent& note : withGaps) {
    // Time runs on across the notes, so one that ends at or before the current frame time gets no
    // frame.
    while (pitches.size() < frameCount && static_cast<double>(note.end) > time) {
      pitches.push_back(note.pitch);
      time += step;
    }
  }
  pitches.resize(frameCount, -1.0f);
  return pitches;
}

void closeNoteGaps(std::vector<NoteEvent>& notes) {
  // Writing i + 1 on the left keeps an empty list out of the loop, where size() - 1 would wrap.
  // Overlaps are cut back too, and the last note keeps its end.
  for (std::size_t i = 0; i + 1 < notes.size(); ++i) notes[i].end = notes[i + 1].start;
}

// Weighs the differences in start, end and length separately, each passed through f with its sign.
// For 1.0 to 2.0 against 1.5 to 2.0, f gets -0.5, 0 and 0.5. Whole octaves cost nothing here
// either.
float weightedNoteCost(const NoteCostWeights& weights, const NoteEvent& a, const NoteEvent& b,
                       const std::function<float(float)>& f) {
  return 1.0f - std::cos(kPitchFactor * (a.pitch - b.pitch)) + weights.x * f(a.start - b.start) +
         weights.y * f(a.end - b.end) + weights.z * f((a.end - a.start) - (b.end - b.start));
}

}  // namespace TuneToTarget
}  // namespace capi
}  // namespace kivocore
