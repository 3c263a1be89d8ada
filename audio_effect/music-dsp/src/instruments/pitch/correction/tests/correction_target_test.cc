// Target notes by scale and by held notes, the half-octave fold, the held
// note list and the retune smoother's window.
#include "music_dsp/instruments/pitch/correction/correction_target.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "music_dsp/instruments/pitch/correction/held_note_list.h"
#include "music_dsp/instruments/pitch/correction/retune_smoother.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {
namespace {

TEST(CorrectionTarget, SnapsToTheNearestScaleNote) {
  struct Case {
    float pitch;
    int root;
    std::int32_t mask;
    float target;
  };
  const Case cases[] = {
      {61.0f, 0, kMajorScaleMask, 60.0f},  // C#: a tie goes to the lower degree
      {66.0f, 0, kMajorScaleMask, 65.0f},
      {71.6f, 0, kMajorScaleMask, 72.0f},  // across the octave's top edge
      {62.2f, 0, kMajorScaleMask, 62.0f},
      {61.0f, 2, kMajorScaleMask, 61.0f},  // C# is the seventh degree of D major
      {59.8f, 1, kMajorScaleMask, 60.0f},  // across the octave's bottom edge
      {60.4f, 0, kChromaticScaleMask, 60.0f},
      {60.5f, 0, kChromaticScaleMask, 60.0f},  // strictly closer is needed to move
      {60.5f, 1, kChromaticScaleMask, 61.0f},  // 0 + 12 is tried before 11
      {63.0f, 0, kMinorScaleMask, 63.0f},
      {64.9f, 0, kPentatonicScaleMask, 64.0f},
      {66.1f, 0, kPentatonicScaleMask, 67.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " root " << c.root << " mask "
                                    << c.mask);
    EXPECT_FLOAT_EQ(snapToScale(c.pitch, static_cast<float>(c.root), c.mask), c.target);
  }
}

TEST(CorrectionTarget, FoldsIntoHalfAnOctave) {
  const float cases[][2] = {{6.5f, -5.5f}, {-6.0f, -6.0f}, {6.0f, 6.0f}, {-13.0f, -1.0f},
                            {25.0f, 1.0f}, {0.25f, 0.25f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(foldToHalfOctave(c[0]), c[1]) << c[0];
  EXPECT_TRUE(std::isnan(foldToHalfOctave(NAN)));
  // An absurd interval still folds, and quickly.
  const float big = foldToHalfOctave(3.0e30f);
  EXPECT_GE(big, -6.0f);
  EXPECT_LE(big, 6.0f);
}

TEST(CorrectionTarget, ModesChooseScaleHeldNotesOrNothing) {
  HeldNoteList none;
  HeldNoteList low{48};
  CorrectionSettings settings;
  settings.mode = kCorrectToMidi;
  // 48 - 61 = -13 semitones, folded to -1: the held note's pitch class in
  // the sung octave.
  EXPECT_FLOAT_EQ(correctionRatio(61.0f, settings, low), std::pow(kSemitoneRatio, -1.0f));
  EXPECT_FLOAT_EQ(correctionRatio(61.3f, settings, none), 1.0f);

  settings.mode = kCorrectAuto;
  settings.scaleMask = kMajorScaleMask;
  EXPECT_FLOAT_EQ(correctionTarget(61.0f, settings, none), 60.0f);
  HeldNoteList held{64};
  EXPECT_FLOAT_EQ(correctionTarget(61.0f, settings, held), 64.0f);
  held.noteOff(64);
  EXPECT_FLOAT_EQ(correctionTarget(61.0f, settings, held), 60.0f);

  for (const std::int32_t mode : {static_cast<std::int32_t>(kCorrectionBypass), 4, -1}) {
    settings.mode = mode;
    EXPECT_EQ(correctionRatio(61.3f, settings, low), 1.0f) << "mode " << mode;
  }
}

TEST(CorrectionTarget, AnEmptyScaleCorrectsNothing) {
  CorrectionSettings settings;
  settings.mode = kCorrectToScale;
  for (const std::int32_t mask : {0, 4096}) {
    settings.scaleMask = mask;
    for (const float pitch : {45.3f, 61.0f, 61.7f, 80.2f}) {
      EXPECT_EQ(correctionRatio(pitch, settings, HeldNoteList{}), 1.0f) << mask << " " << pitch;
    }
  }
}

TEST(HeldNoteList, KeepsArrivalOrderAndRefusesRepeats) {
  HeldNoteList notes;
  EXPECT_TRUE(notes.noteOn(60));
  EXPECT_FALSE(notes.noteOn(60));
  EXPECT_TRUE(notes.noteOff(60));
  EXPECT_FALSE(notes.noteOff(60));
  EXPECT_TRUE(notes.isEmpty());

  // Equally near notes: the first held wins, also after a removal before it.
  HeldNoteList ordered{50, 64, 58, 62};
  EXPECT_FLOAT_EQ(ordered.nearest(60.0f), 58.0f);
  EXPECT_TRUE(ordered.noteOff(58));
  EXPECT_FLOAT_EQ(ordered.nearest(63.0f), 64.0f);
  EXPECT_FLOAT_EQ(HeldNoteList{}.nearest(61.3f), 61.3f);

  HeldNoteList full;
  for (int n = 0; n < 128; ++n) ASSERT_TRUE(full.noteOn(n));
  EXPECT_TRUE(full.noteOn(200));  // dropped, still answering true
  EXPECT_EQ(full.size(), 128u);
  EXPECT_FLOAT_EQ(full.nearest(190.0f), 127.0f);
}

TEST(RetuneSmoother, RaisedCosineWeightsCentredOnTheMiddleValue) {
  RetuneSmoother smoother(19);
  smoother.setLength(3);
  EXPECT_FLOAT_EQ(smoother.weight(0), 1.0f + std::cos(-M_PI / 2.0));
  EXPECT_FLOAT_EQ(smoother.weight(1), 2.0f);
  EXPECT_FLOAT_EQ(smoother.weight(2), 1.0f + std::cos(M_PI / 2.0));
  // Newest 1, middle 2, oldest 1, and 0.2 of the previous output.
  float previous = 0.0f;
  const float inputs[] = {0.5f, -1.0f, 3.0f, 2.0f};
  std::vector<float> in;
  for (const float x : inputs) {
    in.push_back(x);
    const std::size_t k = in.size();
    float num = 0.2f * previous, den = 0.2f;
    const float w[] = {1.0f, 2.0f, 1.0f};
    for (std::size_t age = 0; age < 3 && age < k; ++age) {
      num += w[age] * in[k - 1 - age];
      den += w[age];
    }
    const float expected = num / den;
    previous = smoother.process(x);
    EXPECT_NEAR(previous, expected, 1e-6f);
  }

  RetuneSmoother full(9);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(full.weight(i), 1.0f + std::cos(M_PI * (i - 4) / 5.0), 1e-6);
}

TEST(RetuneSmoother, UnvoicedFramesDropOutAndTheOutputHolds) {
  RetuneSmoother smoother(3);  // weights 1, 2, 1
  EXPECT_FLOAT_EQ(smoother.process(0.3f), 0.3f / 1.2f);
  const float second = smoother.process(NAN);  // 0.3 now at the middle
  EXPECT_FLOAT_EQ(second, (0.2f * 0.25f + 2.0f * 0.3f) / 2.2f);
  const float third = smoother.process(NAN);
  EXPECT_FLOAT_EQ(third, (0.2f * second + 0.3f) / 1.2f);
  // Nothing voiced is left in the window: the output holds.
  EXPECT_EQ(smoother.process(NAN), third);
  EXPECT_EQ(smoother.process(NAN), third);
}

TEST(RetuneSmoother, LengthChangesKeepTheNewestValuesAtTheirAges) {
  RetuneSmoother smoother(9);
  float previous = 0.0f;
  for (int x = 1; x <= 9; ++x) previous = smoother.process(static_cast<float>(x));
  // Shortened to 3: 9 and 8 stay (7 is pushed out by the NaN), 1 .. 6 are gone.
  smoother.setLength(3);
  EXPECT_EQ(smoother.length(), 3);
  float y = smoother.process(NAN);
  EXPECT_FLOAT_EQ(y, (0.2f * previous + 2.0f * 9.0f + 1.0f * 8.0f) / 3.2f);
  // Lengthened to 9: the three held values (NaN, 9, 8) keep their ages and
  // the rest is NaN.
  smoother.setLength(9);
  EXPECT_EQ(smoother.length(), 9);
  previous = y;
  y = smoother.process(NAN);
  const float w2 = smoother.weight(2), w3 = smoother.weight(3);
  EXPECT_FLOAT_EQ(y, (0.2f * previous + w2 * 9.0f + w3 * 8.0f) / (0.2f + w2 + w3));
  // Lengths outside 1 .. capacity are ignored.
  smoother.setLength(0);
  smoother.setLength(10);
  EXPECT_EQ(smoother.length(), 9);
}

}  // namespace
}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
