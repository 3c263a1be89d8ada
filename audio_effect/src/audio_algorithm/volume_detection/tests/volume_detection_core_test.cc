/*
 * Drives the volume detector through its create, process, reset and destroy calls and checks the
 * time and level pairs it writes. The fixture owns one 16 kHz detector per test and an output
 * vector that each process call refills, so a size read after a call counts that call's values
 * alone. Sample count and clock carry over between calls until a reset. The tests outside the
 * fixture manage their own slot, to cover refused calls and a 44.1 kHz input.
 */
#include "audio_effect/src/audio_algorithm/volume_detection/volume_detection_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Pairs = std::vector<TimedValue>;

std::vector<float> Sine(int rate, double frequency, size_t count, float amplitude = 1.0f) {
  std::vector<float> x(count);
  for (size_t i = 0; i < count; ++i) {
    // The product is already a double when it is divided by rate, so the integer rate truncates
    // nothing.
    x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * i / rate));
  }
  return x;
}

class VolumeDetectionCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(volume_detection_create(&core_, 16000), 0); }
  void TearDown() override { volume_detection_destroy(&core_); }
  // The result is 0 when values were written, 1 when the samples were taken but no value is due
  // yet, and 2 for empty input.
  int16_t Feed(const std::vector<float>& x) {
    return volume_detection_process(&core_, kivocore::span<const float>(x), &out_);
  }
  VolumeDetectionCore* core_ = nullptr;
  Pairs out_;
};

TEST_F(VolumeDetectionCoreTest, OneValueEvery320SamplesStampedFrom20ms) {
  EXPECT_EQ(Feed(std::vector<float>(319, 0.5f)), 1);
  EXPECT_TRUE(out_.empty());
  // One more sample completes the 320, which shows that the 319 before it were kept: 320 / 16000 =
  // 0.02 s.
  EXPECT_EQ(Feed(std::vector<float>(1, 0.5f)), 0);
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_FLOAT_EQ(out_[0].first, 0.02f);

  // Without the reset the next stamps would go on from 0.04 instead of starting again at 0.02.
  ASSERT_EQ(volume_detection_reset(&core_), 0);
  EXPECT_EQ(Feed(std::vector<float>(3200, 0.0f)), 0);
  ASSERT_EQ(out_.size(), 10u);
  for (size_t k = 0; k < out_.size(); ++k) {
    EXPECT_FLOAT_EQ(out_[k].first, 0.02f * static_cast<float>(k + 1)) << k;
  }
}

TEST_F(VolumeDetectionCoreTest, FullScaleSaturatesJustBelowOneAndSilenceIsZero) {
  Feed(std::vector<float>(3200, 1.0f));
  Feed(std::vector<float>(320, 1.0f));
  ASSERT_EQ(out_.size(), 1u);
  // A constant 1.0 has a weighted energy of 0.3974, about twice the cap of 0.2, so the exact
  // ceiling is expected.
  EXPECT_EQ(out_[0].second, 0.9999994f);
  EXPECT_LT(out_[0].second, 1.0f);

  Feed(std::vector<float>(3200, 0.0f));
  ASSERT_EQ(out_.size(), 10u);
  // An exact zero after 3200 silent samples requires that nothing of the full-scale input before
  // them still counts.
  EXPECT_EQ(out_.back().second, 0.0f);
}

// The weights' mean square is 0.54^2 + 0.46^2 / 2 = 0.3974, so a full-scale
// sine (mean square 1/2) has a weighted energy of 0.1987, just under the cap:
// a volume of 0.9935.
TEST_F(VolumeDetectionCoreTest, FullScaleSineReadsItsWeightedEnergy) {
  Feed(Sine(16000, 1000.0, 6400));
  ASSERT_EQ(out_.size(), 20u);
  // The upper bound, 0.9955, stays below the ceiling, so a saturated reading would fail here.
  for (size_t k = 10; k < out_.size(); ++k) EXPECT_NEAR(out_[k].second, 0.9935f, 0.002f) << k;
  // Level is linear in energy: -20 dB of amplitude is a hundredth of it.
  VolumeDetectionCore* quiet = nullptr;
  ASSERT_EQ(volume_detection_create(&quiet, 16000), 0);
  const std::vector<float> x = Sine(16000, 1000.0, 6400, 0.1f);
  volume_detection_process(&quiet, kivocore::span<const float>(x), &out_);
  EXPECT_NEAR(out_.back().second, 0.009935f, 0.0001f);
  volume_detection_destroy(&quiet);
}

TEST_F(VolumeDetectionCoreTest, SixteenBitAndDoubleFormsScaleLikeFloats) {
  const std::vector<int16_t> full(3520, 32767);
  ASSERT_EQ(volume_detection_process(&core_, kivocore::span<const int16_t>(full), &out_), 0);
  EXPECT_EQ(out_.back().second, 0.9999994f);
  volume_detection_reset(&core_);
  // 0.25 is exact in float and double, and its level, about 5 x 0.0625 x 0.3974 = 0.124, is far
  // from the cap, so the two forms can be compared for equality.
  const std::vector<double> half(3520, 0.25);
  ASSERT_EQ(volume_detection_process(&core_, kivocore::span<const double>(half), &out_), 0);
  const float expected = out_.back().second;
  volume_detection_reset(&core_);
  Feed(std::vector<float>(3520, 0.25f));
  EXPECT_EQ(out_.back().second, expected);
}

TEST_F(VolumeDetectionCoreTest, EmptyInputChangesNothing) {
  // Stale pairs are put in first to show that an empty call still clears the output.
  out_.assign(3, {1.0f, 1.0f});
  EXPECT_EQ(Feed({}), 2);
  EXPECT_TRUE(out_.empty());
  Feed(std::vector<float>(320, 0.0f));
  ASSERT_EQ(out_.size(), 1u);
  // The first stamp is still 0.02, so the empty call did not advance the clock.
  EXPECT_FLOAT_EQ(out_[0].first, 0.02f);
}

TEST(VolumeDetectionCoreSlotTest, EmptyOccupiedAndRefusedSlots) {
  VolumeDetectionCore* core = nullptr;
  Pairs out;
  const float x[4] = {};
  EXPECT_EQ(volume_detection_process(&core, kivocore::span<const float>(x), &out), -1);
  EXPECT_EQ(volume_detection_reset(&core), -1);
  EXPECT_EQ(volume_detection_destroy(&core), -1);
  EXPECT_EQ(volume_detection_create(&core, 0), -1);
  EXPECT_EQ(core, nullptr);
  ASSERT_EQ(volume_detection_create(&core, 16000), 0);
  VolumeDetectionCore* const first = core;
  // An occupied slot is refused and keeps its detector, so the pointer is not overwritten and can
  // still be destroyed.
  EXPECT_EQ(volume_detection_create(&core, 16000), -1);
  EXPECT_EQ(core, first);
  EXPECT_EQ(volume_detection_destroy(&core), 0);
  EXPECT_EQ(core, nullptr);
}

// Each block is converted to 16 kHz on its own; what it contributes is what
// the converter produced, about 160 samples for 441 at 44.1 kHz.
TEST(VolumeDetectionCoreRateTest, OtherRatesCountConvertedSamples) {
  VolumeDetectionCore* core = nullptr;
  ASSERT_EQ(volume_detection_create(&core, 44100), 0);
  Pairs out;
  size_t values = 0;
  float last = 0.0f;
  const std::vector<float> block = Sine(44100, 441.0, 441);  // whole periods
  for (int b = 0; b < 200; ++b) {                            // 2 s
    volume_detection_process(&core, kivocore::span<const float>(block), &out);
    values += out.size();
    // A block gives only about 160 of the 320 samples a value needs, so many calls write none and
    // the latest level has to be kept here.
    if (!out.empty()) last = out.back().second;
  }
  // 88200 samples become about 32000 at 16 kHz, or 100 values; 99 allows for a converter that
  // yields slightly fewer.
  EXPECT_GE(values, 99u);
  EXPECT_LE(values, 100u);
  // A sine of any rate reads the same level once converted.
  EXPECT_NEAR(last, 0.9935f, 0.01f);
  volume_detection_destroy(&core);
}

}  // namespace
