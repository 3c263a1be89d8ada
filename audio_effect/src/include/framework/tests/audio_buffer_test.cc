/*
 * Checks the planar and interleaved views through their common base: how a channel index maps to
 * memory, what equality compares, and what copying shares. The views sit on local vectors, so
 * writes through a view can be verified in the vector itself.
 */
#include "audio_effect/src/include/framework/audio_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/include/framework/audio_buffer_interleave_1d.h"

namespace {

using ostrel::AudioBuffer;
using ostrel::AudioBuffer2D;
using ostrel::AudioBufferInterleave1D;

TEST(AudioBufferView, InterleavedChannelIsStrided) {
  std::vector<float> data(10);
  std::iota(data.begin(), data.end(), 0.0f);
  AudioBufferInterleave1D view(data.data(), 2, 5);
  AudioBuffer& base = view;
  // With two interleaved channels, sample 3 of channel 1 lies at 3 * 2 + 1 = 7, and iota made each
  // value equal to its index.
  EXPECT_EQ(base.getChannel(1)[3], 7.0f);  // the eighth float
  base.getChannel(0)[4] = -1.0f;
  EXPECT_EQ(data[8], -1.0f);

  // The iterator steps by the stride: it reads 1, moves to 3, and two further steps land on 7. The
  // pre-increment then leaves it on 5, two steps from the beginning.
  auto it = base.getChannel(1).begin();
  EXPECT_EQ(*it++, 1.0f);
  EXPECT_EQ(*it, 3.0f);
  EXPECT_EQ(*(it + 2), 7.0f);
  EXPECT_EQ(++it, base.getChannel(1).begin() + 2);
}

TEST(AudioBufferView, PlanarChannelsAreTheGivenArrays) {
  std::vector<float> left(4), right(4);
  float* channels[] = {left.data(), right.data()};
  AudioBuffer2D view(channels, 2, 4);
  const AudioBuffer& base = view;
  EXPECT_EQ(base.getChannel(1).data(), right.data());
  EXPECT_EQ(base.getChannel(1).stride(), 1);
  // The table is the view's own: changing the caller's array later does not
  // move the view.
  channels[1] = nullptr;
  EXPECT_EQ(view.getChannel(1).data(), right.data());
  // The pointer table is null-terminated: the entry after the two channels is null.
  EXPECT_EQ(view.getChannelPointers()[2], nullptr);
}

TEST(AudioBufferView, EqualityIsSameMemoryAndShape) {
  std::vector<float> a(8), b(8);
  float* channels[] = {a.data(), b.data()};
  AudioBuffer2D first(channels, 2, 4);
  AudioBuffer2D same(channels, 2, 4);
  AudioBuffer2D longer(channels, 2, 5);
  // Same two arrays in the opposite order, so equality must depend on which memory each channel
  // index refers to.
  float* swapped[] = {b.data(), a.data()};
  AudioBuffer2D other_memory(swapped, 2, 4);
  EXPECT_TRUE(first == same);
  EXPECT_TRUE(first != longer);
  EXPECT_TRUE(first != other_memory);

  AudioBufferInterleave1D inter(a.data(), 2, 4);
  AudioBufferInterleave1D inter_same(a.data(), 2, 4);
  EXPECT_TRUE(inter == inter_same);
  // A planar and an interleaved view of one array differ in stride.
  float* mono[] = {a.data()};
  // Both views start at the same address with one channel's samples at stride 1 in the first and
  // stride 2 in the second, so a shared start is not enough for equality.
  EXPECT_FALSE(AudioBuffer2D(mono, 1, 4) == AudioBufferInterleave1D(a.data(), 2, 4));

  // Shortening the view to 4 samples removes the sole difference from the first, showing that
  // equality follows the current length, not the constructed one.
  longer.setNumSamples(4);
  EXPECT_TRUE(first == longer);
}

TEST(AudioBufferView, CopiesShareMemoryAndSelfAssignmentKeepsView) {
  std::vector<float> a(4), b(4);
  float* channels[] = {a.data(), b.data()};
  AudioBuffer2D view(channels, 2, 4);
  AudioBuffer2D copy(view);
  EXPECT_TRUE(copy == view);
  // Equal views still need separate tables; a copy pointing into the source's table would depend
  // on the source's lifetime.
  EXPECT_NE(copy.getChannelPointers(), view.getChannelPointers());  // own table

  AudioBuffer2D assigned;
  assigned = view;
  EXPECT_EQ(assigned.getChannel(1).data(), b.data());
  auto& alias = assigned;
  // Source and target are the same object here, so an assignment that cleared its table before
  // copying would lose the channels.
  assigned = alias;
  EXPECT_EQ(assigned.getChannel(1).data(), b.data());
  EXPECT_EQ(assigned.getNumChannels(), 2);

  AudioBufferInterleave1D empty;
  EXPECT_EQ(empty.getNumChannels(), 0);
  EXPECT_EQ(empty.getData(), nullptr);
}

TEST(AudioBufferView, PlanarRefusesMoreChannelsThanItsTable) {
  // One more than the 32 channels the table accepts. The pointers are all null, and the 32-channel
  // case shows that construction accepts them.
  std::vector<float*> channels(33, nullptr);
  EXPECT_THROW(AudioBuffer2D(channels.data(), 33, 16), std::invalid_argument);
  EXPECT_THROW(AudioBuffer2D(channels.data(), -1, 16), std::invalid_argument);
  EXPECT_NO_THROW(AudioBuffer2D(channels.data(), 32, 16));
}

}  // namespace
