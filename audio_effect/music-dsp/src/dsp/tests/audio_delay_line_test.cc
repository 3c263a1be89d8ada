/*
 * Pins the output of the plain and the interpolating delay line by feeding short sequences or an
 * impulse and comparing the samples that come back. The helpers keep no state of their own, so
 * consecutive calls on one line continue its stream. Exact float comparison works because the
 * chosen delays and gains split values only into halves and quarters.
 */
#include "music_dsp/dsp/audio_delay_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "music_dsp/dsp/interpolating_feedback_audio_delay_line.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

std::vector<float> feed(AudioDelayLine& line, const std::vector<float>& input) {
  std::vector<float> out;
  for (float x : input) out.push_back(line.processSample(x));
  return out;
}

TEST(AudioDelayLine, DelaysByItsLength) {
  AudioDelayLine none(0);
  EXPECT_EQ(feed(none, {1, -2, 3}), (std::vector<float>{1, -2, 3}));
  AudioDelayLine three(3);
  EXPECT_EQ(feed(three, {1, 2, 3, 4, 5}), (std::vector<float>{0, 0, 0, 1, 2}));
  // The block form gives the same stream and may run in place.
  AudioDelayLine inPlace(3);
  std::vector<float> buffer{1, 2, 3, 4, 5};
  // Output overwrites input here, so each sample has to be read before its result is stored.
  EXPECT_EQ(inPlace.process(buffer.data(), buffer.data(), 5), 5);
  EXPECT_EQ(buffer, (std::vector<float>{0, 0, 0, 1, 2}));
}

TEST(AudioDelayLine, SetLengthKeepsSlotsAndRestarts) {
  AudioDelayLine line(4);
  feed(line, {1, 2, 3, 4});  // slots now 1, 2, 3, 4
  // Shortening keeps the first two slots and restarts at the first, so 1 and 2 come out; 3 and 4
  // are lost, and growing again brings zeros in their place.
  line.setLength(2);
  EXPECT_EQ(feed(line, {9, 9}), (std::vector<float>{1, 2}));
  line.setLength(4);  // slots 9, 9, 0, 0
  EXPECT_EQ(feed(line, {0, 0, 0, 0}), (std::vector<float>{9, 9, 0, 0}));
}

TEST(AudioDelayLine, NegativeLengthThrowsAndKeepsTheLine) {
  EXPECT_THROW(AudioDelayLine(-1), std::invalid_argument);
  AudioDelayLine line(2);
  feed(line, {5});
  // Caught by hand because EXPECT_THROW checks the type but not the message.
  try {
    line.setLength(-1);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "AudioDelayLine can't have length < 0");
  }
  EXPECT_EQ(line.getLength(), 2);
  // The 5 went into the first of two slots before the failed call. Its coming out second shows
  // that both the contents and the position survived.
  EXPECT_EQ(feed(line, {0, 0}), (std::vector<float>{0, 5}));
  line.clear();
  EXPECT_EQ(feed(line, {0, 0}), (std::vector<float>{0, 0}));
}

std::vector<float> impulseResponse(InterpolatingFeedbackAudioDelayLine& line, int n) {
  std::vector<float> out;
  for (int i = 0; i < n; ++i) out.push_back(line.process(i == 0 ? 1.0f : 0.0f));
  return out;
}

TEST(InterpolatingFeedbackAudioDelayLine, FractionalDelaySplitsTheImpulse) {
  InterpolatingFeedbackAudioDelayLine line(2.5, 8);
  // A delay of 2.5 lies midway between samples 2 and 3, so each gets half of the impulse.
  EXPECT_EQ(impulseResponse(line, 6), (std::vector<float>{0, 0, 0.5f, 0.5f, 0, 0}));
  InterpolatingFeedbackAudioDelayLine zero(0.0, 8);
  EXPECT_EQ(impulseResponse(zero, 3), (std::vector<float>{1, 0, 0}));
  // A negative delay acts as zero.
  InterpolatingFeedbackAudioDelayLine negative(-3.0, 8);
  EXPECT_EQ(impulseResponse(negative, 3), (std::vector<float>{1, 0, 0}));
}

TEST(InterpolatingFeedbackAudioDelayLine, FeedbackRecirculatesAtTheDelay) {
  InterpolatingFeedbackAudioDelayLine line(4.0, 32);
  line.setFeedback(0.5f);
  const auto out = impulseResponse(line, 16);
  for (int i = 0; i < 16; ++i) {
    const float expected = i == 4 ? 1.0f : i == 8 ? 0.5f : i == 12 ? 0.25f : 0.0f;
    EXPECT_EQ(out[static_cast<std::size_t>(i)], expected) << "at " << i;
  }
  // 1.5 is stored as 1: the loop never grows.
  InterpolatingFeedbackAudioDelayLine full(2.0, 8);
  full.setFeedback(1.5f);
  const auto sustained = impulseResponse(full, 12);
  EXPECT_EQ(sustained[2], 1.0f);
  // Sample 10 is four passes after sample 2; a feedback of 1.5 would have given about 5.06 here.
  EXPECT_EQ(sustained[10], 1.0f);
}

TEST(InterpolatingFeedbackAudioDelayLine, ReadAtDelayInterpolatesFromTheInput) {
  InterpolatingFeedbackAudioDelayLine line(0.0, 8);
  line.process(4.0f);
  // A quarter of the way from the input 0 to the previous sample 4.
  EXPECT_FLOAT_EQ(line.readAtDelay(0.0f, 0.25), 1.0f);
  EXPECT_FLOAT_EQ(line.readAtDelay(0.0f, 1.0), 4.0f);
  line.process(8.0f);
  // Midway between 8, one sample back, and 4, two back.
  EXPECT_FLOAT_EQ(line.readAtDelay(0.0f, 1.5), 6.0f);
}

TEST(InterpolatingFeedbackAudioDelayLine, DelayAtOrAboveCapacityDelaysByTheWholeLine) {
  for (double delay : {8.0, 9.0, 1e9}) {
    InterpolatingFeedbackAudioDelayLine line(delay, 8);
    const auto out = impulseResponse(line, 10);
    // The oldest sample the line holds is 7 samples back.
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(out[static_cast<std::size_t>(i)], i == 7 ? 1.0f : 0.0f)
          << "delay " << delay << " at " << i;
    }
  }
  // A NaN delay acts as zero too, so the impulse comes straight out.
  InterpolatingFeedbackAudioDelayLine nan(std::nan(""), 8);
  EXPECT_EQ(impulseResponse(nan, 2), (std::vector<float>{1, 0}));
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
