/*
 * Covers the three outcomes of a read: a view straight onto planar samples, a gathered copy of
 * interleaved ones, and a refusal when there is nothing to read.
 */
#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using testing::ElementsAre;

std::vector<float> Copy(kivocore::span<const float> samples) {
  return std::vector<float>(samples.begin(), samples.end());
}

TEST(FirstChannelReaderTest, PlanarChannelZeroIsReadInPlace) {
  float left[3] = {1, 2, 3};
  float right[3] = {4, 5, 6};
  float* channels[2] = {left, right};
  std::vector<ostrel::Bus> buses;
  buses.emplace_back("master", channels, 2, 3);
  FirstChannelReader reader;
  kivocore::span<const float> samples;
  ASSERT_TRUE(reader.read(buses, &samples));
  // Comparing addresses, not values, is what shows that no copy was made.
  EXPECT_EQ(samples.data(), left);
  EXPECT_EQ(samples.size(), 3u);
}

TEST(FirstChannelReaderTest, InterleavedChannelZeroIsGatheredFrameByFrame) {
  // Three frames of three channels: channel 0 sits at indices 0, 3 and 6, giving 1, 2, 3, whereas
  // a read that ignored the stride would give 1, -1, 10.
  float frames[9] = {1, -1, 10, 2, -2, 20, 3, -3, 30};
  std::vector<ostrel::Bus> buses;
  buses.emplace_back("master", frames, 3, 3);
  FirstChannelReader reader;
  kivocore::span<const float> samples;
  ASSERT_TRUE(reader.read(buses, &samples));
  EXPECT_THAT(Copy(samples), ElementsAre(1, 2, 3));
}

TEST(FirstChannelReaderTest, RefusesWhatHoldsNoChannel) {
  FirstChannelReader reader;
  kivocore::span<const float> samples;
  std::vector<ostrel::Bus> buses;
  // The empty list is refused first; the bus added next gets past that check and is refused for
  // having no buffer.
  EXPECT_FALSE(reader.read(buses, &samples));
  buses.emplace_back();  // a bus without a view
  EXPECT_FALSE(reader.read(buses, &samples));
}

}  // namespace
