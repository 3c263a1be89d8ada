/*
 * Checks that a bus owns its view object but not the samples beneath it. Copies and assignments
 * must therefore produce a new view of the same planar or interleaved form over the same memory,
 * which the tests verify by writing through one bus and reading the underlying array.
 */
#include "audio_effect/src/include/framework/bus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ostrel::AudioBuffer2D;
using ostrel::AudioBufferInterleave1D;
using ostrel::Bus;

TEST(AudioBus, DefaultHasNoView) {
  Bus bus;
  EXPECT_EQ(bus.getName(), "");
  EXPECT_EQ(bus.audio_buffer, nullptr);
  EXPECT_FALSE(bus.isInterleaved());
  EXPECT_EQ(bus.getNumChannels(), 0);
  Bus copy(bus);  // nothing to clone
  EXPECT_EQ(copy.audio_buffer, nullptr);
}

TEST(AudioBus, CopyAliasesTheSamples) {
  std::vector<float> left(8), right(8);
  float* channels[] = {left.data(), right.data()};
  Bus master("master", channels, 2, 8);
  Bus copy(master);
  copy.audio_buffer->getChannel(1)[5] = 0.25f;
  EXPECT_EQ(right[5], 0.25f);
  EXPECT_NE(copy.audio_buffer.get(), master.audio_buffer.get());
  EXPECT_TRUE(*copy.audio_buffer == *master.audio_buffer);

  // Building and copying a vector copies its buses, so two generations of copies must still reach
  // the original samples.
  std::vector<Bus> buses{master};
  std::vector<Bus> aliases = buses;
  aliases[0].audio_buffer->getChannel(0)[0] = 1.5f;
  EXPECT_EQ(left[0], 1.5f);
}

TEST(AudioBus, AssignmentTakesNameFlagAndForm) {
  std::vector<float> data(8);
  Bus interleaved("reference", data.data(), 2, 4);
  EXPECT_TRUE(interleaved.isInterleaved());
  EXPECT_NE(dynamic_cast<AudioBufferInterleave1D*>(interleaved.audio_buffer.get()), nullptr);

  float* channels[] = {data.data()};
  Bus planar("master", channels, 1, 8);
  // Replaces a one-channel planar view with a two-channel interleaved one, so the view's concrete
  // type has to change along with its shape.
  planar = interleaved;
  EXPECT_EQ(planar.getName(), "reference");
  EXPECT_TRUE(planar.isInterleaved());
  EXPECT_EQ(planar.getNumChannels(), 2);
  EXPECT_NE(dynamic_cast<AudioBufferInterleave1D*>(planar.audio_buffer.get()), nullptr);
  // Sample 3 of channel 1 in two interleaved channels is element 3 * 2 + 1 = 7.
  planar.audio_buffer->getChannel(1)[3] = 2.0f;
  EXPECT_EQ(data[7], 2.0f);

  auto& alias = planar;
  // Self-assignment must not release the view before cloning it.
  planar = alias;
  EXPECT_EQ(planar.getNumChannels(), 2);
}

TEST(AudioBus, ViewConstructorsCopyTheView) {
  std::vector<float> data(6);
  // Splits the six floats into two planes of three samples; below, the same floats are read as
  // three interleaved channels of two samples.
  float* channels[] = {data.data(), data.data() + 3};
  AudioBuffer2D planar_view(channels, 2, 3);
  Bus planar("temp", planar_view);
  EXPECT_FALSE(planar.isInterleaved());
  EXPECT_TRUE(*planar.audio_buffer == planar_view);

  AudioBufferInterleave1D inter_view(data.data(), 3, 2);
  Bus inter("temp", inter_view);
  EXPECT_TRUE(inter.isInterleaved());
  EXPECT_TRUE(*inter.audio_buffer == inter_view);
}

}  // namespace
