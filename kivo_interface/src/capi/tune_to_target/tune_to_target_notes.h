// The note arithmetic of tune to target: sung notes from a frame-wise pitch
// analysis, target notes from MIDI events, the octave between them, the
// alignment of sung notes to target notes under a drifting time and pitch
// offset, the widening for the corrector's lag, and MIDI events back out.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "music_dsp/core/midi_event_buffer.h"

namespace kivocore {
namespace capi {
namespace TuneToTarget {

struct NoteEvent {
  float start = 0.0f;  // seconds
  float end = 0.0f;    // seconds
  float pitch = 0.0f;  // MIDI note number, with a fraction for sung notes
};

struct Drift {
  float time = 0.0f;   // seconds
  float pitch = 0.0f;  // semitones
};

using NoteCost = std::function<float(const NoteEvent&, const NoteEvent&)>;
using NoteDescent = std::function<Drift(const NoteEvent&, const NoteEvent&)>;

// The cost of matching sung note a to target note b: squared start and end
// offsets, weighted lateWeight on the late side and earlyWeight on the early
// side (the end term scaled by endWeight), plus 1 - cos(pi/6 x pitch
// difference), which repeats every octave.
NoteCost makeNoteCost(float lateWeight, float earlyWeight, float endWeight);
// The direction that lowers that cost, as a drift of time and pitch.
NoteDescent makeNoteDescent(float lateWeight, float earlyWeight, float endWeight);

// Moves values k places towards the front (k < 0: towards the back), filling
// the places left with -1.
void advanceFrames(std::vector<float>& values, int k);

// Runs of frames whose tracked pitch lies in [0, 128), whose rising-energy
// flag is exactly 0 and whose decided pitch lies in [0, 128), longer than
// minFrames, each a note of the run's median tracked pitch from (s - 2) to
// (s - 2 + n) hops. Sorts the runs' tracked pitches in place.
std::vector<NoteEvent> segmentNotes(std::vector<float>& trackerPitch,
                                    const std::vector<float>& flags,
                                    const std::vector<float>& decisionPitch, float minFrames,
                                    float hopSeconds);
// The same without the decided pitch.
std::vector<NoteEvent> segmentNotesWithoutDecision(std::vector<float>& trackerPitch,
                                                   const std::vector<float>& flags,
                                                   float minFrames, float hopSeconds);

// Splits each sung note at every change of the target melody that falls
// inside it (more than 0.1 s from its edges) where its pitch steps towards
// the new target: a legato step sung narrower than a semitone stays one
// voiced run at one pitch region, and only the melody tells it is two
// notes. framePitch holds the tracked pitch of each frame (frame i at
// (i - 2) hops, as segmentNotes times them). Near each change (its middle
// between the two target notes, searched 0.15 s either way for a late or
// early singer) the split falls on the frame where the mean pitch of the
// 0.3 s after it most exceeds that of the 0.3 s before, in the direction of
// the target's step (each frame counted at most a semitone from the note's
// pitch); it is taken when that step is at least 5 cents and at least the
// spread (mean absolute deviation) of the pitch on the two sides and does
// not peak at the end of the search, so a held note, a vibrato, a step
// against the melody or one far from the change stays one note. Each part
// takes the median pitch of its frames.
std::vector<NoteEvent> splitAtTargetChanges(const std::vector<NoteEvent>& sung,
                                            const std::vector<float>& framePitch,
                                            float hopSeconds,
                                            const std::vector<NoteEvent>& target);

// Note-on / note-off pairs of the events (times in beats) as notes in
// seconds: timeShift + beats x 60 / tempo. Channels are not told apart.
std::vector<NoteEvent> targetNotesFromMidi(const Quillmar::MusicDSP::Core::MidiEventBuffer& events,
                                           double tempo, double timeShift);

// The mean pitch of the notes whose pitch lies in [0, 128); 0 for none.
float averageNotePitch(const std::vector<NoteEvent>& notes);
// The mean of the values in [0, 128); 0 for none.
float averageValidPitch(const std::vector<float>& values);
// The mean note number over the note-on and note-off events; 0 for none.
float averageMidiNote(const Quillmar::MusicDSP::Core::MidiEventBuffer& events);
// 12 x the nearest whole number of octaves from target to sung, halves away
// from zero.
float octaveShift(float averageSung, float averageTarget);

// Each sung note, moved by the drift so far, takes the pitch of the target
// note that costs least (the first of equal costs) and keeps its timing; the
// drift then follows half the descent and decays by 0.9. Either list empty:
// the sung notes as they are.
std::vector<NoteEvent> alignNotesToTarget(const std::vector<NoteEvent>& sung,
                                          const std::vector<NoteEvent>& target,
                                          const NoteCost& cost, const NoteDescent& descent);

// Delays every note by lagSeconds / 2, widens it by as much on both sides,
// and meets overlapping neighbours at the middle of their overlap.
void applyLag(std::vector<NoteEvent>& notes, float lagSeconds);

// 1: every pitch 58; 2: one note of pitch 58 over the whole input; 3:
// pitches 55, 58, 55, ... in turn; anything else leaves the notes.
void applyTargetMode(std::vector<NoteEvent>& notes, int32_t targetMode, float durationSeconds);

// A note-on at start x sampleRate and a note-off at end x sampleRate (times
// in samples) for each note: channel 0, velocity 64, the pitch without its
// fraction and kept within 0 .. 127.
Quillmar::MusicDSP::Core::MidiEventBuffer notesToMidiEvents(const std::vector<NoteEvent>& notes,
                                                            double sampleRate);

// Joins a note to the held one when it has the same pitch and starts where
// the held one ends.
std::vector<NoteEvent> mergeRepeatedNotes(const std::vector<NoteEvent>& notes);
// The pitch of each frame of hop / rate seconds, -1 between notes and after
// the last, frameCount values.
std::vector<float> notesToFramePitches(const std::vector<NoteEvent>& notes, std::size_t frameCount,
                                       double rate, double hop);
// Every note but the last ends where the next starts.
void closeNoteGaps(std::vector<NoteEvent>& notes);

struct NoteCostWeights {
  float x = 0.0f;  // start offset
  float y = 0.0f;  // end offset
  float z = 0.0f;  // length difference
};
// 1 - cos(pi/6 x (a.pitch - b.pitch)) + the weighted f of the start, end and
// length differences.
float weightedNoteCost(const NoteCostWeights& weights, const NoteEvent& a, const NoteEvent& b,
                       const std::function<float(float)>& f);

}  // namespace TuneToTarget
}  // namespace capi
}  // namespace kivocore
