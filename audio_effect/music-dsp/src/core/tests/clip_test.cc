/*
 * Checks how a clip derives its length from content, validates an explicit range and reads samples
 * through it, looping or not. Audio comes from a ramp whose values start at 1, so a result of 0
 * can only mean silence, and each value tells which source sample was read. Beats and samples are
 * tied by tempo and sample rate, 22050 samples a beat at the defaults. The final tests cover
 * timeline placement and the numeric helpers for flooring, wrapping and bounds.
 */
#include "music_dsp/core/clip.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "music_dsp/core/sequenced.h"
#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

// One channel holding 1, 2, ..., n.
Block ramp(int n) {
  Block block(1, n);
  for (int i = 0; i < n; ++i) block.audio.getWritePointer(0, i)[0] = static_cast<float>(i + 1);
  return block;
}

// Takes the range in beats and has it checked against the block's content, whereas `derived` lets
// the content set the end.
Clip ranged(Block block, double start, double end, bool looping) {
  return Clip(std::move(block), start, end, looping, "", "", "", std::nullopt, std::nullopt);
}

Clip derived(Block block, bool looping = false) {
  return Clip(std::move(block), looping, "", "", "", std::nullopt, std::nullopt);
}

// Beats of n samples at the defaults (120 BPM, 44100 Hz).
double beatsOf(double samples) { return samples / 22050.0; }

TEST(Clip, ContentDerivedEndAndSourceLength) {
  const Clip empty;
  EXPECT_EQ(empty.getEndBeats(), 0.0);
  EXPECT_EQ(empty.getSourceRange().getStart(), 0);
  EXPECT_EQ(empty.getSourceRange().getEnd(), 0);
  EXPECT_EQ(empty.getNumChannels(), 0);

  const Clip audio = derived(ramp(1000));
  // The end in beats is the time of the last sample, index 999, while the source range end is
  // exclusive and so 1000.
  EXPECT_DOUBLE_EQ(audio.getEndBeats(), 999.0 / 22050.0);
  EXPECT_EQ(audio.getSourceRange().getEnd(), 1000);

  Block midiOnly;
  midiOnly.midi.addEvent({8.0, 0x90, 0, 60, 100});
  const Clip midi = derived(std::move(midiOnly));
  EXPECT_EQ(midi.getEndBeats(), 8.0);
  // With no audio, the source length is worked out from the events: 8 * 22050 = 176400.
  EXPECT_EQ(midi.getSourceRange().getEnd(), 176400);

  // The two changes sit in different parameter queues, so the end must be the latest over all
  // queues, and then the later of that and the MIDI end.
  Block changes;
  changes.parameter_changes.addParameterChange({3, 2.0, 0.5f});
  changes.parameter_changes.addParameterChange({1, 9.5, 0.5f});
  changes.midi.addEvent({4.0, 0x90, 0, 60, 100});
  EXPECT_EQ(getParameterChangesEndBeats(changes), 9.5);
  EXPECT_EQ(getMidiEndBeats(changes), 4.0);
  EXPECT_EQ(getEventsEndBeats(changes), 9.5);

  // At 60 BPM and 1000 Hz one beat is 1000 samples, which puts the last of 10 samples at 9/1000.
  const Clip slower(ramp(10), false, "", "", "", 60.0, 1000.0);
  EXPECT_DOUBLE_EQ(slower.getEndBeats(), 9.0 / 1000.0);
}

TEST(Clip, RangedConstructionValidatesTheSourceRange) {
  const Clip inside = ranged(ramp(44100), 0.5, 1.0, false);
  EXPECT_EQ(inside.getSourceRange().getStart(), 11025);
  EXPECT_EQ(inside.getSourceRange().getEnd(), 22050);
  // Start equal to end is a legal, empty range; it is start after end that is refused.
  EXPECT_EQ(ranged(ramp(100), beatsOf(10), beatsOf(10), false).getSourceRange().getLength(), 0);
  // An end past the source is accepted; reads there give 0.
  const Clip past = ranged(ramp(100), 0.0, beatsOf(200), false);
  // Index 150 lies inside the 200-sample range but beyond the 100 samples of audio.
  EXPECT_EQ(past.getSample(0, 150), 0.0f);

  struct Bad {
    double start;
    double end;
    int samples;
    std::string message;
  };
  // The messages give samples, not beats. A start equal to the source length is already out of
  // bounds, so an empty source refuses even a start of 0.
  const std::vector<Bad> cases = {
      {beatsOf(20), beatsOf(10), 100, "Clip: source_ start (20) must <= source_ end (10)"},
      {beatsOf(100), beatsOf(120), 100,
       "Clip: source_ start (100) must be within bounds of source_ material [0, 100)"},
      {beatsOf(-3), beatsOf(10), 100,
       "Clip: source_ start (-3) must be within bounds of source_ material [0, 100)"},
      {0.0, 0.0, 0, "Clip: source_ start (0) must be within bounds of source_ material [0, 0)"},
  };
  for (const Bad& c : cases) {
    try {
      ranged(ramp(c.samples), c.start, c.end, false);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // NaN gets an exception type of its own, since comparisons with NaN are false and could slip
  // through the bounds checks.
  EXPECT_THROW(ranged(ramp(10), std::nan(""), 1.0, false), std::invalid_argument);
}

TEST(Clip, SamplesOfOnceAndLoopingClips) {
  // The range 2..6 of the ramp: 3, 4, 5, 6.
  const Clip once = ranged(ramp(10), beatsOf(2), beatsOf(6), false);
  const Clip loop = ranged(ramp(10), beatsOf(2), beatsOf(6), true);
  struct Case {
    int index;
    float once;
    float loop;
  };
  // The range holds 4 samples. Looping, index 9 wraps to 1 and reads 4, and -1 wraps to 3 and
  // reads 6; played once, both are outside and read 0.
  for (const Case c : {Case{0, 3, 3}, Case{3, 6, 6}, Case{4, 0, 3}, Case{-1, 0, 6}, Case{9, 0, 4}}) {
    EXPECT_EQ(once.getSample(0, c.index), c.once) << c.index;
    EXPECT_EQ(loop.getSample(0, c.index), c.loop) << c.index;
  }
  EXPECT_EQ(loop.getSample(1, 0), 0.0f);  // no such channel
  // Across the loop point: halfway from the last sample (6) to the first (3).
  EXPECT_FLOAT_EQ(loop.getInterpolatedSample(0, 3.5), 4.5f);
  EXPECT_FLOAT_EQ(loop.getInterpolatedSample(0, -0.5), 4.5f);
  // Positions 5 and 6 wrap to 1 and 2, values 4 and 5, so a quarter of the way gives 4.25.
  EXPECT_FLOAT_EQ(loop.getInterpolatedSample(0, 5.25), 4.25f);
  EXPECT_FLOAT_EQ(once.getInterpolatedSample(0, 1.5), 4.5f);
  EXPECT_FLOAT_EQ(once.getInterpolatedSample(0, 3.5), 3.0f);  // towards the silence after it
  EXPECT_FLOAT_EQ(once.getInterpolatedSample(0, -0.5), 1.5f);
}

TEST(Clip, LoopingClipWithAnEmptyRangeReadsZero) {
  // A wrap by a length of 0 would divide by zero. Samples read as 0 instead, and the source
  // position falls back to start plus offset, unwrapped.
  const Clip loop = ranged(ramp(10), 0.0, 0.0, true);
  ASSERT_EQ(loop.getSourceRange().getLength(), 0);
  EXPECT_EQ(loop.getSample(0, 0), 0.0f);
  EXPECT_EQ(loop.getSample(0, -7), 0.0f);
  EXPECT_EQ(loop.getInterpolatedSample(0, 1.5), 0.0f);
  EXPECT_EQ(loop.getSourcePosition(3.0), loop.getStartBeats() + 3.0);
}

TEST(Clip, SourcePositionWrapsWhenLooping) {
  Block block;
  block.midi.addEvent({10.0, 0x90, 0, 60, 1});
  const Clip loop = ranged(block, 2.0, 6.0, true);
  // The loop is 4 beats long from beat 2: 5 wraps to 1 and gives 3, and -1 wraps to 3 and gives 5.
  EXPECT_EQ(loop.getSourcePosition(5.0), 3.0);
  EXPECT_EQ(loop.getSourcePosition(-1.0), 5.0);
  EXPECT_EQ(ranged(block, 2.0, 6.0, false).getSourcePosition(5.0), 7.0);
}

TEST(Sequenced, TimelinePlacement) {
  const Sequenced<int> item(7, 4.0, 8.0);
  EXPECT_EQ(item.toItemTime(5.0), 1.0);
  // Ranges are half open, so touching the item at 4 or 8 is no overlap.
  EXPECT_FALSE(item.overlaps(2.0, 4.0));
  EXPECT_FALSE(item.overlaps(8.0, 9.0));
  EXPECT_TRUE(item.overlaps(3.9, 4.1));
  EXPECT_TRUE(item.overlaps(7.9, 9.0));
  // Offsets count from the range start and stop at its edges: the item starts 1 beat into 3..9 or
  // any range from 3, but at 0 when already running. Its end is capped likewise, so 5..6 gives 1.
  EXPECT_EQ(item.getItemStartOffset(3.0), 1.0);
  EXPECT_EQ(item.getItemStartOffset(5.0), 0.0);
  EXPECT_EQ(item.getItemEndInRange(7.0, 9.0), 1.0);
  EXPECT_EQ(item.getItemEndInRange(5.0, 6.0), 1.0);
}

TEST(NumericHelpers, FloorModuloAndRange) {
  struct Floor {
    double x;
    int expected;
  };
  // Flooring differs from a cast below zero, where -1.5 goes to -2. Values beyond int saturate and
  // NaN gives 0, as casting those directly is undefined in C++.
  for (const Floor c : {Floor{1.5, 1}, Floor{-1.5, -2}, Floor{-2.0, -2}, Floor{0.0, 0}, Floor{1e300, 2147483647},
                        Floor{-1e300, -2147483647 - 1}, Floor{std::nan(""), 0}}) {
    EXPECT_EQ(floorToInt(c.x), c.expected) << c.x;
  }
  EXPECT_EQ(positiveModulo(-1, 4), 3);
  EXPECT_EQ(positiveModulo(9, 4), 1);
  // The remainder in C++ keeps the sign, here -1, and adding the modulus gives 2147483646 without
  // overflow.
  EXPECT_EQ(positiveModulo(-2147483647 - 1, 2147483647), 2147483646);
  EXPECT_DOUBLE_EQ(positiveFmod(-0.5, 4.0), 3.5);
  EXPECT_DOUBLE_EQ(positiveFmod(9.25, 4), 1.25);
  EXPECT_TRUE(isInRange(0, 0, 1));
  EXPECT_FALSE(isInRange(1, 0, 1));
  const Block block = ramp(4);
  EXPECT_EQ(sampleOrZero(2, 1, 3, 0, block.audio), 3.0f);
  // Index 3 exists in the block but equals the exclusive range end, so it reads 0.
  EXPECT_EQ(sampleOrZero(3, 1, 3, 0, block.audio), 0.0f);
}

}  // namespace
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
