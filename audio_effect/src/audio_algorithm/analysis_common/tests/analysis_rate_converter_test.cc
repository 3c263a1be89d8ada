#include "audio_effect/src/audio_algorithm/analysis_common/analysis_rate_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Converted on its own, a block comes out rounded up (441 samples at
// 44.1 kHz would give 161); over a stream the converter hands on exactly what
// the input is worth at 16 kHz, whatever the block size.
TEST(AnalysisRateConverterTest, StreamLengthDoesNotDependOnTheBlockSize) {
  const struct {
    int rate;
    size_t block;
  } cases[] = {{44100, 441}, {44100, 160}, {48000, 1000}, {22050, 37}, {8000, 441}};
  for (const auto& c : cases) {
    AnalysisRateConverter converter(c.rate);
    const std::vector<float> block(c.block, 0.25f);
    size_t total = 0;
    const size_t blocks = 2000;
    for (size_t b = 0; b < blocks; ++b) {
      kivocore::span<const float> converted;
      ASSERT_TRUE(converter.convert(kivocore::span<const float>(block), &converted));
      total += converted.size();
    }
    const double expected = std::floor(16000.0 * blocks * c.block / c.rate);
    EXPECT_EQ(static_cast<double>(total), expected) << c.rate << " " << c.block;
  }
}

TEST(AnalysisRateConverterTest, SixteenKilohertzPassesThrough) {
  AnalysisRateConverter converter(16000);
  const float x[3] = {1, 2, 3};
  kivocore::span<const float> converted;
  ASSERT_TRUE(converter.convert(kivocore::span<const float>(x), &converted));
  EXPECT_EQ(converted.data(), x);
  EXPECT_EQ(converted.size(), 3u);
}

TEST(AnalysisRateConverterTest, AcceptsTheRatesTheLinearConverterTakes) {
  for (int64_t rate : {63, 8000, 44100, 192000, 4096000}) {
    EXPECT_TRUE(AnalysisRateConverter::acceptsRate(rate)) << rate;
  }
  for (int64_t rate : {int64_t{-1}, int64_t{0}, int64_t{62}, int64_t{4096001}}) {
    EXPECT_FALSE(AnalysisRateConverter::acceptsRate(rate)) << rate;
  }
}

}  // namespace
