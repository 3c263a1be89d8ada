/*
 * Checks the audio buffer's shape rules, storage, copying, cropping, level operations and text
 * form. Error cases compare the whole message through messageOf, so a changed wording fails here
 * as well as a changed exception type. Many tests start from numbered, whose sample values tell
 * which channel and position a sample came from, and then look at positions just inside and just
 * outside the affected range.
 */
#include "music_dsp/core/audio_buffer.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

// Runs f and answers the message of the exception of type E it throws.
template <typename E, typename F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (...) {
    // The markers differ from the expected messages, so a wrong exception type and a missing
    // exception both fail the comparison and can be told apart in the output.
    return "<other exception>";
  }
  return "<no exception>";
}

// A 2 x n buffer whose channel c holds c * 100 + i at sample i.
AudioBuffer numbered(int numSamples, int numChannels = 2) {
  AudioBuffer buffer(numChannels, numSamples);
  for (int c = 0; c < numChannels; ++c) {
    for (int i = 0; i < numSamples; ++i) {
      // The value names its origin: 107 is channel 1, sample 7. This holds for up to 100 samples
      // per channel.
      buffer.getWritePointer(c, 0)[i] = static_cast<float>(c * 100 + i);
    }
  }
  return buffer;
}

TEST(AudioBuffer, SizesOfEmptyBuffers) {
  AudioBuffer none;
  // Two channels without samples count as empty, yet the channel count is kept.
  AudioBuffer twoEmpty(2, 0);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_TRUE(twoEmpty.isEmpty());
  EXPECT_EQ(twoEmpty.getNumChannels(), 2);
  // With no channels there is nothing to hold the samples, so the length stays 0.
  none.setNumSamples(10);
  EXPECT_EQ(none.getNumSamples(), 0);
  EXPECT_EQ(AudioBuffer(2, 0), AudioBuffer(2, 0));
  EXPECT_NE(AudioBuffer(2, 4), AudioBuffer(1, 4));
}

TEST(AudioBuffer, ConstructionRejectsBadShapes) {
  EXPECT_EQ(messageOf<std::invalid_argument>([] { AudioBuffer(-1, 4); }),
            "AudioBuffer: cannot be constructed with negative number of channels.");
  EXPECT_EQ(messageOf<std::invalid_argument>([] { AudioBuffer(1, -4); }),
            "AudioBuffer: cannot be constructed with negative number of samples.");
  EXPECT_EQ(messageOf<std::invalid_argument>([] {
              // Channels of 3 and 4 samples: an adopted list must have one common length.
              AudioBuffer::ChannelList list{std::vector<float>(3), std::vector<float>(4)};
              AudioBuffer buffer(std::move(list));
            }),
            "MusicDSP::AudioBuffer has an internal audio buffer that has a different number of "
            "samples in different channels.");
}

// Compares addresses to tell moving from copying: adopting a list and moving a buffer must keep
// the same storage, while a copy needs its own.
TEST(AudioBuffer, ChannelPointersFollowTheStorage) {
  AudioBuffer::ChannelList list{{1.0f, 2.0f}, {3.0f, 4.0f}};
  // Taken before the move, since the list gives up its vectors afterwards.
  const float* adopted = list.front().data();
  AudioBuffer buffer(std::move(list));
  EXPECT_EQ(buffer.getChannelPointers()[0], adopted);  // adopted, not copied

  AudioBuffer moved(std::move(buffer));
  EXPECT_EQ(moved.getChannelPointers()[0], adopted);
  EXPECT_EQ(moved.getReadPointer(1, 1)[0], 4.0f);

  AudioBuffer copy(moved);
  EXPECT_NE(copy.getChannelPointers()[0], adopted);
  // The checked accessor and the raw pointer table must agree on where a channel starts.
  EXPECT_EQ(copy.getChannelPointer(1, 0), copy.getChannelPointers()[1]);
  EXPECT_EQ(copy, moved);

  // Growing the channel count keeps the old channels where they are.
  moved.setNumChannels(4);
  EXPECT_EQ(moved.getChannelPointers()[0], adopted);
  EXPECT_EQ(moved.getNumChannels(), 4);
  EXPECT_EQ(moved.getSampleOrZero(3, 1), 0.0f);
  EXPECT_EQ(moved.getSampleOrZero(1, 0), 3.0f);
  moved.setNumSamples(5);
  // A length change may reallocate the channels, so this checks that the pointer table was
  // refreshed for a channel added later, up to its last sample.
  EXPECT_EQ(moved.getChannelPointer(3, 4), moved.getChannelPointers()[3] + 4);
  EXPECT_EQ(moved.getSampleOrZero(0, 1), 2.0f);

  // Releasing hands over the four channels and leaves the buffer with none.
  AudioBuffer::ChannelList released = moved.releaseChannels();
  EXPECT_EQ(released.size(), 4u);
  EXPECT_EQ(moved.getNumChannels(), 0);
}

TEST(AudioBuffer, CheckedAccessNamesTheBadValue) {
  // With zero samples even offset 0 is past the end, so the channel is valid and the offset is
  // what gets reported.
  AudioBuffer twoEmpty(2, 0);
  EXPECT_EQ(messageOf<std::out_of_range>([&] { twoEmpty.getChannelPointer(0, 0); }),
            "Invalid sample offset (0) requested from AudioBuffer::getChannelPointer");
  AudioBuffer stereo(2, 4);
  EXPECT_EQ(messageOf<std::out_of_range>([&] { stereo.getChannelPointer(2, 0); }),
            "Invalid channel index (2) requested from AudioBuffer::getChannelPointer");
  EXPECT_EQ(messageOf<std::out_of_range>([&] { stereo.getChannelPointer(-1, 0); }),
            "Invalid channel index (-1) requested from AudioBuffer::getChannelPointer");
  // The lenient reader answers 0 for the same kind of bad index that makes getChannelPointer
  // throw.
  EXPECT_EQ(stereo.getSampleOrZero(2, 0), 0.0f);
  EXPECT_EQ(stereo.getSampleOrZero(0, 4), 0.0f);
  EXPECT_EQ(stereo.getSampleOrZero(0, -1), 0.0f);
  EXPECT_THROW(stereo.setNumSamples(-1), std::invalid_argument);
  EXPECT_THROW(stereo.setNumChannels(-1), std::invalid_argument);
  // The refused resizes must leave the length as it was.
  EXPECT_EQ(stereo.getNumSamples(), 4);
}

TEST(AudioBuffer, CopyFromBufferAndArrays) {
  const AudioBuffer source = numbered(12);
  AudioBuffer destination(2, 8);
  // Three samples from source offset 5 go to destination offset 2, so positions 2 to 4 hold 5, 6,
  // 7 and their neighbours 1 and 5 stay zero.
  destination.copyFrom(&source, 3, 5, 2);
  EXPECT_EQ(destination.getSampleOrZero(0, 1), 0.0f);
  EXPECT_EQ(destination.getSampleOrZero(0, 2), 5.0f);
  EXPECT_EQ(destination.getSampleOrZero(1, 4), 107.0f);
  EXPECT_EQ(destination.getSampleOrZero(1, 5), 0.0f);

  // Zero samples succeed without any check, even from a null source.
  destination.copyFrom(static_cast<const AudioBuffer*>(nullptr), 0, 0, 0);
  destination.copyFrom(static_cast<const float* const*>(nullptr), 2, 0, 0, 0);

  std::vector<float> left(4), right(4);
  float* out[] = {left.data(), right.data()};
  source.copyTo(out, 2, 4);
  EXPECT_EQ(left[3], 3.0f);
  EXPECT_EQ(right[0], 100.0f);

  // A copy within one buffer to a later position is a true move, not a smear.
  AudioBuffer self = numbered(8);
  // Samples 0..3 go to 2..5, so the ranges overlap. Copying one by one from the front would read
  // positions already overwritten and leave 1 at sample 5 instead of 3.
  self.copyFrom(&self, 4, 0, 2);
  EXPECT_EQ(self.getSampleOrZero(0, 5), 3.0f);
}

TEST(AudioBuffer, CopyChecksEveryCountAndOffset) {
  const AudioBuffer source = numbered(12);
  AudioBuffer destination(2, 8);
  AudioBuffer mono(1, 8);
  // Three valid pointers, so that a call asking for three channels is refused for its count and
  // not for a bad pointer.
  const float* sourceArrays[] = {source.getReadPointer(0, 0), source.getReadPointer(1, 0),
                                 source.getReadPointer(0, 0)};
  std::vector<float> a(8), b(8), c(8);
  float* outArrays[] = {a.data(), b.data(), c.data()};

  EXPECT_EQ(messageOf<std::invalid_argument>(
                [&] { destination.copyFrom(static_cast<const AudioBuffer*>(nullptr), 1, 0, 0); }),
            "AudioBuffer::copyFrom => source_buffer is a nullptr.");
  EXPECT_EQ(messageOf<std::runtime_error>([&] { mono.copyFrom(&source, 1, 0, 0); }),
            "AudioBuffer::copyFrom: Cannot copy from AudioBuffer instance with a different number "
            "of audio channels (2) to this buffer (1).");
  // Offset 5 plus 10 samples reaches 15, beyond the 12 available.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { destination.copyFrom(&source, 10, 5, 0); }),
            "AudioBuffer::copyFrom: Cannot copy 10 samples, starting from sample offset 5, from "
            "AudioBuffer instance with only 12 samples.");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] {
              destination.copyFrom(static_cast<const float* const*>(nullptr), 2, 1, 0, 0);
            }),
            "AudioBuffer::copyFrom => source_channels_array is a nullptr.");
  // The limit counts from the destination offset: 4 + 5 = 9 exceeds 8, although 5 samples alone
  // would fit.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { destination.copyFrom(sourceArrays, 2, 5, 0, 4); }),
            "AudioBuffer::copyFrom: Attempting to copy too many samples (5) into AudioBuffer of "
            "size 8, where sample_offset_in_destination = 4");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { source.copyTo(nullptr, 2, 1); }),
            "AudioBuffer::copyTo => channels_array is a nullptr.");
  EXPECT_EQ(messageOf<std::runtime_error>([&] { destination.copyTo(outArrays, 2, 9); }),
            "AudioBuffer::copyTo: Attempting to copy too many samples (9) from AudioBuffer of "
            "size 8");

  // Counts and offsets that would reach outside either side are refused.
  EXPECT_THROW(destination.copyFrom(sourceArrays, 3, 4, 0, 0), std::out_of_range);
  EXPECT_THROW(destination.copyFrom(sourceArrays, 2, 4, 0, -1), std::out_of_range);
  EXPECT_THROW(destination.copyFrom(sourceArrays, 2, 4, -1, 0), std::out_of_range);
  EXPECT_THROW(destination.copyFrom(&source, 4, -2, 0), std::out_of_range);
  EXPECT_THROW(destination.copyFrom(&source, -4, 0, 0), std::out_of_range);
  EXPECT_THROW(destination.copyTo(outArrays, 3, 4), std::out_of_range);
  // Adding 1 to this offset overflows an int, so the check must refuse it without relying on that
  // sum.
  EXPECT_THROW(destination.copyFrom(sourceArrays, 2, 1, 0, std::numeric_limits<int>::max()),
               std::runtime_error);
  // After all the refused calls the destination is still zero: nothing is written before a check
  // fails.
  EXPECT_EQ(destination, AudioBuffer(2, 8));
}

// The range is half-open: 2 to 5 keeps samples 2, 3 and 4. The kept samples move to the front of
// the same storage, so a pointer taken earlier stays valid and now starts at 102.
TEST(AudioBuffer, CropKeepsTheRangeInPlace) {
  AudioBuffer buffer = numbered(6);
  const float* storage = buffer.getChannelPointers()[1];
  buffer.cropInPlace(2, 5);
  EXPECT_EQ(buffer.getNumSamples(), 3);
  EXPECT_EQ(buffer.getChannelPointers()[1], storage);
  EXPECT_EQ(storage[0], 102.0f);
  EXPECT_EQ(storage[2], 104.0f);

  AudioBuffer whole = numbered(6);
  whole.cropInPlace(0, 6);
  EXPECT_EQ(whole, numbered(6));

  // Empty ranges at and before the end, a negative start, a reversed range and an end past the
  // length.
  const struct { std::int64_t start, end; } bad[] = {{6, 6}, {3, 3}, {-1, 2}, {4, 2}, {0, 7}};
  for (const auto& c : bad) {
    AudioBuffer b = numbered(6);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { b.cropInPlace(c.start, c.end); }),
              "AudioBuffer::cropInPlace: Invalid indices [" + std::to_string(c.start) + ", " +
                  std::to_string(c.end) + "] for buffer of length 6");
    // A refused crop leaves both length and samples untouched.
    EXPECT_EQ(b, numbered(6));
  }
}

TEST(AudioBuffer, LevelOperations) {
  // A silent buffer has a peak of 0, and normalising must leave it at zero instead of dividing by
  // that peak.
  AudioBuffer zeros(2, 4);
  zeros.normalise();
  EXPECT_EQ(zeros, AudioBuffer(2, 4));

  AudioBuffer buffer(1, 4);
  float* s = buffer.getWritePointer(0, 0);
  s[0] = 0.25f;
  s[1] = -0.5f;
  // The peak is a magnitude, so -0.5 counts as 0.5 and normalising doubles the samples.
  EXPECT_EQ(buffer.getPeakMagnitude(), 0.5f);
  // The limit itself still counts as within.
  EXPECT_TRUE(buffer.allSamplesWithin(0.5f));
  EXPECT_FALSE(buffer.allSamplesWithin(0.49f));
  buffer.normalise();
  EXPECT_EQ(s[0], 0.5f);
  EXPECT_EQ(s[1], -1.0f);
  buffer.applyGain(2.0f);
  EXPECT_EQ(s[1], -2.0f);

  // NaN does not fail the range check, but it makes the buffer unequal to itself, as NaN compares
  // unequal to everything. A range check alone therefore does not prove that samples are finite.
  s[2] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(buffer.allSamplesWithin(2.0f));
  EXPECT_NE(buffer, buffer);

  AudioBuffer odd(2, 5);
  // Odd positions get the positive level and even ones the negative, in both channels; the odd
  // length covers a last sample without a partner.
  odd.fillPlusMinus(0.75f);
  EXPECT_EQ(odd.getSampleOrZero(1, 1), 0.75f);
  EXPECT_EQ(odd.getSampleOrZero(1, 2), -0.75f);
  EXPECT_EQ(odd.getSampleOrZero(0, 4), -0.75f);
  odd.clear();
  EXPECT_EQ(odd, AudioBuffer(2, 5));
}

TEST(AudioBuffer, TextForm) {
  std::ostringstream stream;
  stream << AudioBuffer(1, 3);
  EXPECT_EQ(stream.str(), "\n    AudioBuffer (\n        {0.00, 0.00, 0.00})\n");

  // Text output stops after 20 samples per channel and marks the rest with dots, so 25 samples
  // print 20 values.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += i == 0 ? "0.00" : ", 0.00";
  EXPECT_EQ(AudioBuffer(1, 25).toString(), "\n    AudioBuffer (\n        {" + twenty + "... })\n");
  EXPECT_EQ(AudioBuffer().toString(), "\n    AudioBuffer ()\n");
}

}  // namespace
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
