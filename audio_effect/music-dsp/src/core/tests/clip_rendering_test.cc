/*
 * Builds small clips and checks what they render for a range of output beats, MIDI in the first
 * half and parameter changes in the second. Ranges are given relative to the clip start, and
 * rendered times count from the beginning of the requested range. The helpers make a clip from
 * plain lists and flatten the rendered buffers into vectors that can be compared whole. The last
 * test covers the cropping functions and a clip's range copy, which work on content beats instead.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "music_dsp/core/clip.h"
#include "music_dsp/core/parameter_changes_cropping.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

using Points = std::vector<std::pair<double, float>>;

// The block is filled first and then moved into the clip, so `start` and `end` are checked against
// the content just added. They are beats within that content, and times passed to the render calls
// count from `start`.
Clip clipOf(std::vector<MidiEvent> events, std::vector<ParameterChange> changes, double start,
            double end, bool looping) {
  Block block;
  for (const MidiEvent& e : events) block.midi.addEvent(e);
  for (const ParameterChange& c : changes) block.parameter_changes.addParameterChange(c);
  return Clip(std::move(block), start, end, looping, "", "", "", std::nullopt, std::nullopt);
}

std::vector<double> timesOf(const Clip& clip, double from, double to) {
  // These 64 slots also cap the result: a range holding more events yields 64 times.
  MidiEventBuffer out(64);
  clip.renderMidi(from, to, out);
  std::vector<double> times;
  for (const MidiEvent& e : out) times.push_back(e.time);
  return times;
}

Points pointsOf(const ParameterChanges& changes, std::size_t queue = 0) {
  Points points;
  // A missing queue reads as no points, so a test that rendered nothing fails on the comparison
  // instead of indexing past the queues.
  if (queue >= changes.size()) return points;
  for (const auto& p : changes.at(queue).points) points.emplace_back(p.time, p.value);
  return points;
}

const MidiEvent noteOn(double t) { return {t, 0x90, 0, 60, 100}; }
const MidiEvent noteOff(double t) { return {t, 0x80, 0, 60, 0}; }

TEST(ClipRenderMidi, OnceClipLimitsTheRangeToTheClip) {
  // The note at content beat 2 sits 1 beat into the clip. Range 0.5..1.5 therefore gives 1 - 0.5 =
  // 0.5, and -1..1.5 gives 1 + 1 = 2. A range ending at 1 leaves the note to the one starting
  // there.
  const Clip clip = clipOf({noteOn(2.0)}, {}, 1.0, 3.0, false);
  struct Case {
    double from, to;
    std::vector<double> times;
  };
  for (const Case& c : std::vector<Case>{{0.5, 1.5, {0.5}}, {-1.0, 1.5, {2.0}}, {1.0, 2.0, {0.0}},
                                         {0.0, 1.0, {}}}) {
    EXPECT_EQ(timesOf(clip, c.from, c.to), c.times) << c.from << ".." << c.to;
  }
}

TEST(ClipRenderMidi, LoopingClipRepeatsWithoutAGap) {
  // The control change at beat 3 lies beyond the loop end and must not appear. It also gives the
  // source some length, without which a start of 0 would be refused.
  const Clip twoBeats = clipOf({noteOn(0.0), {3.0, 0xB0, 0, 7, 1}}, {}, 0.0, 2.0, true);
  // Laps start at 0, 2 and 4, so range 1..5 meets the note at 2 and 4, giving 1 and 3. Ending at 4
  // drops the last one.
  EXPECT_EQ(timesOf(twoBeats, 1.0, 5.0), (std::vector<double>{1.0, 3.0}));
  EXPECT_EQ(timesOf(twoBeats, 1.0, 4.0), (std::vector<double>{1.0}));
  // Starting before the clip: the last half beat of the loop, then its start.
  const Clip fourBeats = clipOf({noteOn(0.1), noteOn(1.0), noteOn(3.7)}, {}, 0.0, 4.0, true);
  const std::vector<double> times = timesOf(fourBeats, -0.5, 0.5);
  ASSERT_EQ(times.size(), 2u);
  // 3.7 - 3.5 is not exact in binary, hence the tolerance.
  EXPECT_NEAR(times[0], 0.2, 1e-12);
  EXPECT_NEAR(times[1], 0.6, 1e-12);
}

TEST(ClipRenderMidi, NoteOffOnABoundaryStaysInTheEarlierRange) {
  const Clip loop = clipOf({noteOn(0.0), noteOff(2.0), {3.0, 0xB0, 0, 7, 1}}, {}, 0.0, 2.0, true);
  // The note off at the loop end ends the first lap, at its last output time.
  EXPECT_EQ(timesOf(loop, 1.0, 3.0), (std::vector<double>{1.0, 1.0}));
  // Both events share beat 1, where the two ranges meet. The note off belongs to the range ending
  // there and the note on to the range starting there, so neither is lost or sent twice.
  const Clip once = clipOf({noteOff(1.0), noteOn(1.0), noteOn(3.0)}, {}, 0.0, 4.0, false);
  MidiEventBuffer first(8);
  MidiEventBuffer second(8);
  once.renderMidi(0.0, 1.0, first);
  once.renderMidi(1.0, 2.0, second);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first.at(0).type, 0x80);
  EXPECT_EQ(first.at(0).time, 1.0);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second.at(0).type, 0x90);
  EXPECT_EQ(second.at(0).time, 0.0);
}

TEST(ClipRenderMidi, LoopOfNoLengthRendersNothingAndReturns) {
  // Start equals end, so a lap advances by nothing; a renderer that steps lap by lap would never
  // finish without a check for this.
  const Clip empty = clipOf({noteOn(1.0), noteOn(2.0)}, {{0, 1.0, 0.5f}}, 1.0, 1.0, true);
  MidiEventBuffer events(8);
  ParameterChanges changes(8);
  empty.renderMidi(0.0, 4.0, events);
  empty.renderParameterChanges(0.0, 4.0, changes);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(changes.empty());
  // A range no loop can use up still returns.
  const Clip loop = clipOf({noteOn(0.0), noteOn(2.0)}, {}, 0.0, 1.0, true);
  // One note per one-beat lap would go on practically without end; rendering stops once the 64
  // slots are full.
  EXPECT_EQ(timesOf(loop, 0.0, 1e300).size(), 64u);
}

TEST(ClipRenderParameterChanges, EdgePointsHoldTheValueOutsideTheClip) {
  const Clip clip = clipOf({}, {{4, 1.5, 0.2f}, {4, 2.5, 0.8f}}, 1.0, 3.0, false);
  ParameterChanges before(8);
  clip.renderParameterChanges(-1.0, 1.0, before);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before.at(0).parameter_index, 4);
  // Output 0 is content beat 0, before the clip start at output 1, and both carry the first value,
  // 0.2. Output 2 is content beat 2, halfway between the points at 1.5 and 2.5, hence 0.5.
  EXPECT_EQ(pointsOf(before), (Points{{0.0, 0.2f}, {1.0, 0.2f}, {1.5, 0.2f}, {2.0, 0.5f}}));

  ParameterChanges after(8);
  clip.renderParameterChanges(3.0, 4.0, after);
  EXPECT_EQ(pointsOf(after), (Points{{0.0, 0.8f}, {1.0, 0.8f}}));

  ParameterChanges values(8);
  // Clip time 1 is content beat 2, so the ramp gives 0.5, stored at time 0.
  clip.renderParameterValuesAt(1.0, values);
  EXPECT_EQ(pointsOf(values), (Points{{0.0, 0.5f}}));
  ParameterChanges none(8);
  clipOf({noteOn(2.0)}, {}, 0.0, 2.0, false).renderParameterValuesAt(1.0, none);
  EXPECT_TRUE(none.empty());
}

TEST(ClipRenderParameterChanges, LoopingAutomationStartsEachLapAtTheClipStart) {
  const Clip loop = clipOf({}, {{0, 0.0, 0.0f}, {0, 2.0, 1.0f}}, 0.0, 2.0, true);
  ParameterChanges out(8);
  loop.renderParameterChanges(1.0, 4.0, out);
  // The ramp from 0.5 to the loop end, then at once again from the start.
  EXPECT_EQ(pointsOf(out), (Points{{0.0, 0.5f}, {1.0, 1.0f}, {1.0, 0.0f}, {3.0, 1.0f}}));
}

TEST(ParameterChangesCropping, CropsCopiesAndMovesToZero) {
  ParameterChanges source(4);
  source.addParameterChange({1, 0.0, 0.0f});
  source.addParameterChange({1, 4.0, 1.0f});
  source.addParameterChange({2, 2.0, 0.5f});
  // The ramp rises 0.25 a beat, so cutting at 1 and 3 adds edge points of 0.25 and 0.75, and times
  // move down by 1.
  const ParameterChanges cropped = cropParameterChangesToRange(source, 1.0, 3.0);
  ASSERT_EQ(cropped.size(), 2u);
  EXPECT_EQ(pointsOf(cropped, 0), (Points{{0.0, 0.25f}, {2.0, 0.75f}}));
  EXPECT_EQ(pointsOf(cropped, 1), (Points{{0.0, 0.5f}, {1.0, 0.5f}, {2.0, 0.5f}}));

  Block block;
  block.parameter_changes = source;
  block.midi.addEvent(noteOn(5.0));
  const Clip clip(std::move(block), false, "", "", "", std::nullopt, std::nullopt);
  ParameterChanges inRange(4);
  // Unlike cropping, this copies existing points without edge points. The point at 4 lands at 4 -
  // 1 + 10 = 13, which shows that the range end is included.
  clip.copyParameterChangesInRange(1.0, 4.0, 10.0, inRange);
  EXPECT_EQ(pointsOf(inRange, 0), (Points{{13.0, 1.0f}}));
  EXPECT_EQ(pointsOf(inRange, 1), (Points{{11.0, 0.5f}}));

  // A reversed [lo, hi] adds nothing.
  ParameterChanges reversed(4);
  cropParameterChanges(source, reversed, 3.0, 1.0, 0.0, 4.0, 0.0);
  EXPECT_TRUE(reversed.empty());
}

}  // namespace
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
