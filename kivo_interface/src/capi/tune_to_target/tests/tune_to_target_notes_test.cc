// The note arithmetic of tune to target: octave shifts, the alignment and its
// ties, segmenting, target notes, the lag widening, the target modes, MIDI
// events out (with note numbers kept in range), and the note routines the
// run does not use.
#include "kivo_interface/src/capi/tune_to_target/tune_to_target_notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kivocore {
namespace capi {
namespace TuneToTarget {
namespace {

using Quillmar::MusicDSP::Core::MidiEvent;
using Quillmar::MusicDSP::Core::MidiEventBuffer;

TEST(TuneToTargetNotes, OctaveShiftRoundsHalvesAwayFromZero) {
  const struct {
    float sung, target, shift;
  } cases[] = {{72.3f, 60.3f, 12.0f}, {66.0f, 60.0f, 12.0f}, {54.0f, 60.0f, -12.0f},
               {65.9f, 60.0f, 0.0f},  {36.0f, 60.0f, -24.0f}};
  for (const auto& c : cases) EXPECT_EQ(octaveShift(c.sung, c.target), c.shift) << c.sung;
  EXPECT_EQ(averageNotePitch({{0, 1, 60}, {1, 2, 64}, {2, 3, -1}, {3, 4, 200}}), 62.0f);
  EXPECT_EQ(averageNotePitch({}), 0.0f);
  EXPECT_EQ(averageValidPitch({-1.0f, 50.0f, 128.0f, 52.0f}), 51.0f);
  MidiEventBuffer events(4, {{0.0, 0x90, 0, 60, 64}, {1.0, 0x80, 0, 60, 0}, {1.0, 0xB0, 0, 7, 100},
                             {2.0, 0x90, 0, 66, 64}});
  EXPECT_EQ(averageMidiNote(events), 62.0f);
}

TEST(TuneToTargetNotes, AlignmentTakesTheCheapestTargetAndTheEarlierOfEqualCosts) {
  const NoteCost cost = makeNoteCost(0.5f, 5.0f, 0.5f);
  const NoteDescent descent = makeNoteDescent(0.5f, 5.0f, 0.5f);
  // Starting early costs ten times more than starting late.
  EXPECT_FLOAT_EQ(cost({0.0f, 1.0f, 60.0f}, {0.1f, 1.0f, 60.0f}), 5.0f * 0.01f);
  EXPECT_FLOAT_EQ(cost({0.1f, 1.0f, 60.0f}, {0.0f, 1.0f, 60.0f}), 0.5f * 0.01f);
  // The pitch term repeats every octave.
  EXPECT_NEAR(cost({0, 1, 48.0f}, {0, 1, 60.0f}), 0.0f, 1e-6f);
  EXPECT_NEAR(cost({0, 1, 54.0f}, {0, 1, 60.0f}), 2.0f, 1e-6f);

  // Two targets of equal cost (a tone above and below): the first listed.
  const std::vector<NoteEvent> sung = {{1.0f, 2.0f, 61.0f}};
  const std::vector<NoteEvent> equal = {{1.0f, 2.0f, 62.0f}, {1.0f, 2.0f, 60.0f}};
  ASSERT_FLOAT_EQ(cost(sung[0], equal[0]), cost(sung[0], equal[1]));
  EXPECT_EQ(alignNotesToTarget(sung, equal, cost, descent)[0].pitch, 62.0f);
  const std::vector<NoteEvent> reversed = {equal[1], equal[0]};
  EXPECT_EQ(alignNotesToTarget(sung, reversed, cost, descent)[0].pitch, 60.0f);

  // A melody sung 0.3 semitones flat and 40 ms late keeps its timing and
  // takes the target pitches.
  std::vector<NoteEvent> target, late;
  const float melody[] = {60, 62, 64, 65, 67, 65, 64, 62};
  for (int i = 0; i < 8; ++i) {
    target.push_back({0.5f * i, 0.5f * i + 0.45f, melody[i]});
    late.push_back({0.5f * i + 0.04f, 0.5f * i + 0.49f, melody[i] - 0.3f});
  }
  const auto aligned = alignNotesToTarget(late, target, cost, descent);
  ASSERT_EQ(aligned.size(), late.size());
  for (std::size_t i = 0; i < aligned.size(); ++i) {
    EXPECT_EQ(aligned[i].pitch, melody[i]) << i;
    EXPECT_EQ(aligned[i].start, late[i].start);
    EXPECT_EQ(aligned[i].end, late[i].end);
  }
  EXPECT_EQ(alignNotesToTarget(late, {}, cost, descent)[3].pitch, late[3].pitch);
  EXPECT_TRUE(alignNotesToTarget({}, target, cost, descent).empty());
}

TEST(TuneToTargetNotes, FramesAdvanceAndRunsBecomeNotes) {
  const struct {
    int k;
    std::vector<float> expected;
  } advances[] = {{2, {3, 4, 5, -1, -1}}, {-1, {-1, 1, 2, 3, 4}}, {7, {-1, -1, -1, -1, -1}},
                  {0, {1, 2, 3, 4, 5}}};
  for (const auto& a : advances) {
    std::vector<float> v = {1, 2, 3, 4, 5};
    advanceFrames(v, a.k);
    EXPECT_EQ(v, a.expected) << a.k;
  }

  // Runs longer than 3.4 frames: 0-3 (an even run: the mean of the middle
  // two) and 5-9; 11-12 is too short; a frame without decided pitch (13)
  // and one with a rising flag (15) break the rest.
  const float nan = std::nanf("");
  std::vector<float> pitch = {50,   50.5f, 50.5f, 50,    -1, 62, 61.8f, 62.1f, 62.4f,
                              61.9f, -1,   70,    70,    40, 40, 40,    40,    40};
  std::vector<float> flags(pitch.size(), 0.0f);
  std::vector<float> decided(pitch.size(), 55.0f);
  flags[15] = 1.0f;
  decided[13] = nan;
  const float hop = 0.01f;
  std::vector<float> copy = pitch;
  const auto notes = segmentNotes(copy, flags, decided, 3.4f, hop);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_FLOAT_EQ(notes[0].pitch, 50.25f);
  EXPECT_FLOAT_EQ(notes[0].start, -2 * hop);
  EXPECT_FLOAT_EQ(notes[0].end, 2 * hop);
  EXPECT_FLOAT_EQ(notes[1].pitch, 62.0f);
  EXPECT_FLOAT_EQ(notes[1].start, 3 * hop);
  EXPECT_FLOAT_EQ(notes[1].end, 8 * hop);
  copy = pitch;
  flags[15] = 0.0f;
  // Without the decision (and the flag), frames 11-17 form one run at 40.
  const auto undecided = segmentNotesWithoutDecision(copy, flags, 3.4f, hop);
  ASSERT_EQ(undecided.size(), 3u);
  EXPECT_EQ(undecided[2].pitch, 40.0f);

  // A voiced run is cut where the pitch leaves its note for at least four
  // frames: a legato step of 1.1 semitones makes two notes, and the new
  // note starts at the first frame away. A vibrato of +-0.45 semitone, a
  // one-frame slip of an octave and a slow rise of half a semitone do not.
  const struct {
    const char* what;
    std::vector<float> pitch;
    std::vector<float> medians;
    std::vector<int> starts;
  } runs[] = {
      {"step", {48.45f, 48.4f, 48.5f, 48.45f, 48.5f, 49.55f, 49.5f, 49.6f, 49.55f, 49.5f},
       {48.45f, 49.55f}, {0, 5}},
      {"vibrato", {50, 50.3f, 50.45f, 50.3f, 50, 49.7f, 49.55f, 49.7f, 50, 50.3f, 50.45f}, {50}, {0}},
      {"octave slip", {55, 55, 55, 67, 55, 55, 55, 55}, {55}, {0}},
      {"rise", {60, 60.05f, 60.1f, 60.15f, 60.2f, 60.25f, 60.3f, 60.35f, 60.4f, 60.45f, 60.5f},
       {60.25f}, {0}},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    std::vector<float> p = r.pitch;
    const std::vector<float> zeros(p.size(), 0.0f), decidedAll(p.size(), 55.0f);
    const auto made = segmentNotes(p, zeros, decidedAll, 3.4f, hop);
    ASSERT_EQ(made.size(), r.medians.size());
    for (std::size_t k = 0; k < made.size(); ++k) {
      EXPECT_FLOAT_EQ(made[k].pitch, r.medians[k]);
      EXPECT_FLOAT_EQ(made[k].start, static_cast<float>(r.starts[k] - 2) * hop);
    }
  }
}

TEST(TuneToTargetNotes, ASungNoteSplitsWhereTheMelodyChangesAndItsPitchFollows) {
  // One voiced run of 200 frames of 10 ms under a target E (52) then F (53)
  // changing at frame 100. A step towards F is split wherever the singer
  // takes it near the change, however narrow; a held note, a vibrato, a
  // step against the melody or one far from the change are left whole.
  const float hop = 0.01f;
  const auto contour = [](float low, float high, int at, float vibrato, float hz) {
    std::vector<float> p(200);
    for (int i = 0; i < 200; ++i) {
      p[i] = (i < at ? low : high) + vibrato * std::sin(2.0f * 3.14159265f * hz * 0.01f * i);
    }
    return p;
  };
  const struct {
    const char* what;
    std::vector<float> pitch;
    int splitAt;  // -1: one note
  } cases[] = {
      {"10 cent step", contour(52.45f, 52.55f, 100, 0.0f, 0.0f), 100},
      {"40 cent step, sung 0.12 s late", contour(52.3f, 52.7f, 112, 0.0f, 0.0f), 112},
      {"step sung 0.1 s early", contour(52.3f, 52.6f, 90, 0.0f, 0.0f), 90},
      {"held", contour(52.3f, 52.3f, 100, 0.0f, 0.0f), -1},
      {"3 cent drift", contour(52.3f, 52.33f, 100, 0.0f, 0.0f), -1},
      {"step against the melody", contour(52.6f, 52.4f, 100, 0.0f, 0.0f), -1},
      {"step 0.3 s after the change", contour(52.3f, 52.6f, 130, 0.0f, 0.0f), -1},
      {"vibrato +-40 cents, 5 Hz", contour(52.5f, 52.5f, 100, 0.4f, 5.0f), -1},
      {"vibrato +-40 cents, 4 Hz", contour(52.5f, 52.5f, 100, 0.4f, 4.0f), -1},
      {"vibrato +-45 cents, 6.5 Hz", contour(52.5f, 52.5f, 100, 0.45f, 6.5f), -1},
  };
  const std::vector<NoteEvent> target = {{-0.02f, 0.98f, 52.0f}, {0.98f, 1.98f, 53.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> sorted = c.pitch;
    const std::vector<float> zeros(200, 0.0f), decided(200, 55.0f);
    const std::vector<NoteEvent> whole = segmentNotes(sorted, zeros, decided, 3.4f, hop);
    ASSERT_EQ(whole.size(), 1u);
    const std::vector<NoteEvent> notes = splitAtTargetChanges(whole, c.pitch, hop, target);
    if (c.splitAt < 0) {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].pitch, whole[0].pitch);
      continue;
    }
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_FLOAT_EQ(notes[0].start, whole[0].start);
    EXPECT_FLOAT_EQ(notes[0].end, static_cast<float>(c.splitAt - 2) * hop);
    EXPECT_FLOAT_EQ(notes[1].start, notes[0].end);
    EXPECT_FLOAT_EQ(notes[1].end, whole[0].end);
    EXPECT_FLOAT_EQ(notes[0].pitch, c.pitch.front());
    EXPECT_FLOAT_EQ(notes[1].pitch, c.pitch.back());
  }
  // Down steps split the same way; a change of no pitch, or none at all,
  // splits nothing.
  std::vector<float> down = contour(53.4f, 53.3f, 100, 0.0f, 0.0f), sorted = down;
  const std::vector<float> zeros(200, 0.0f), decided(200, 55.0f);
  const std::vector<NoteEvent> whole = segmentNotes(sorted, zeros, decided, 3.4f, hop);
  EXPECT_EQ(splitAtTargetChanges(whole, down, hop, {{-0.02f, 0.98f, 54.0f}, {0.98f, 1.98f, 53.0f}}).size(), 2u);
  EXPECT_EQ(splitAtTargetChanges(whole, down, hop, {{-0.02f, 0.98f, 53.0f}, {0.98f, 1.98f, 53.0f}}).size(), 1u);
  EXPECT_EQ(splitAtTargetChanges(whole, down, hop, {}).size(), 1u);
  // Changes far off the take, or at no time at all, split nothing.
  const float far = 1e30f, nan = std::nanf("");
  for (const float t : {far, -far, nan}) {
    EXPECT_EQ(splitAtTargetChanges(whole, down, hop, {{t, t, 54.0f}, {t, t, 53.0f}}).size(), 1u) << t;
  }
}

TEST(TuneToTargetNotes, TargetNotesLagAndModes) {
  MidiEventBuffer events(8, {{0.0, 0x90, 0, 60, 90}, {1.0, 0x80, 0, 60, 0},
                             {1.0, 0x90, 3, 64, 90}, {1.0, 0xB0, 0, 64, 127},
                             {3.0, 0x80, 3, 64, 0}});
  const auto notes = targetNotesFromMidi(events, 120.0, 0.25);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_FLOAT_EQ(notes[0].start, 0.25f);
  EXPECT_FLOAT_EQ(notes[0].end, 0.75f);
  EXPECT_FLOAT_EQ(notes[1].start, 0.75f);
  EXPECT_FLOAT_EQ(notes[1].end, 1.75f);
  EXPECT_EQ(notes[1].pitch, 64.0f);

  std::vector<NoteEvent> lagged = {{1.0f, 2.0f, 60.0f}, {2.05f, 3.0f, 62.0f}};
  applyLag(lagged, 0.2f);
  // Each note ends 0.2 s later; the overlap of 0.15 s meets at its middle.
  EXPECT_FLOAT_EQ(lagged[0].start, 1.0f);
  EXPECT_FLOAT_EQ(lagged[0].end, 2.125f);
  EXPECT_FLOAT_EQ(lagged[1].start, 2.125f);
  EXPECT_FLOAT_EQ(lagged[1].end, 3.2f);

  const std::vector<NoteEvent> three = {{0, 1, 60}, {1, 2, 61}, {2, 3, 62}};
  const struct {
    int mode;
    std::vector<float> pitches;
  } modes[] = {{0, {60, 61, 62}}, {1, {58, 58, 58}}, {2, {58}}, {3, {55, 58, 55}}, {7, {60, 61, 62}}};
  for (const auto& m : modes) {
    std::vector<NoteEvent> v = three;
    applyTargetMode(v, m.mode, 9.5f);
    std::vector<float> pitches;
    for (const auto& n : v) pitches.push_back(n.pitch);
    EXPECT_EQ(pitches, m.pitches) << m.mode;
    if (m.mode == 2) {
      EXPECT_EQ(v[0].end, 9.5f);
    }
  }
}

TEST(TuneToTargetNotes, MidiEventsKeepNoteNumbersInRange) {
  const std::vector<NoteEvent> notes = {{0.5f, 1.0f, 61.7f}, {1.0f, 1.5f, 139.0f}, {1.5f, 2.0f, -12.0f}};
  const MidiEventBuffer events = notesToMidiEvents(notes, 1000.0);
  ASSERT_EQ(events.size(), 6u);
  const MidiEvent expected[] = {{500.0, 0x90, 0, 61, 64},  {1000.0, 0x80, 0, 61, 64},
                                {1000.0, 0x90, 0, 127, 64}, {1500.0, 0x80, 0, 127, 64},
                                {1500.0, 0x90, 0, 0, 64},   {2000.0, 0x80, 0, 0, 64}};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(events.at(i), expected[i]) << i;
}

TEST(TuneToTargetNotes, RoutinesBesideTheRun) {
  const std::vector<NoteEvent> repeated = {{0, 1, 60}, {1, 2, 60}, {2, 3, 62}, {3.5f, 4, 62}};
  const auto merged = mergeRepeatedNotes(repeated);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].end, 2.0f);
  EXPECT_EQ(merged[2].start, 3.5f);
  EXPECT_TRUE(mergeRepeatedNotes({}).empty());

  // Hop 1 at rate 8: frames of 0.125 s.
  const auto frames = notesToFramePitches({{0.25f, 0.5f, 60.0f}, {0.5f, 0.625f, 62.0f}}, 8, 8.0, 1.0);
  EXPECT_EQ(frames, (std::vector<float>{-1, -1, 60, 60, 62, -1, -1, -1}));
  EXPECT_EQ(notesToFramePitches({{0.0f, 100.0f, 60.0f}}, 3, 10.0, 1.0).size(), 3u);

  std::vector<NoteEvent> gaps = {{0, 1, 60}, {2, 3, 62}, {4, 5, 64}};
  closeNoteGaps(gaps);
  EXPECT_EQ(gaps[0].end, 2.0f);
  EXPECT_EQ(gaps[1].end, 4.0f);
  EXPECT_EQ(gaps[2].end, 5.0f);

  const auto square = [](float x) { return x * x; };
  EXPECT_NEAR(weightedNoteCost({1.0f, 2.0f, 3.0f}, {0.1f, 1.0f, 60.0f}, {0.0f, 1.2f, 66.0f}, square),
              2.0f + 0.01f + 2.0f * 0.04f + 3.0f * 0.09f, 1e-5f);
}

}  // namespace
}  // namespace TuneToTarget
}  // namespace capi
}  // namespace kivocore
