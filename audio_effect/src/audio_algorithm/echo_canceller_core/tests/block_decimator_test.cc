#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

namespace webrtcimported {
namespace {

constexpr double kPi = 3.14159265358979323846;

class BlockDecimatorFactors : public ::testing::TestWithParam<size_t> {};

// The output holds samples 0, f, 2f, ... of the filtered block: the same
// cascade run beside the decimator gives them.
TEST_P(BlockDecimatorFactors, KeepsEveryFactorthFilteredSample) {
  const size_t factor = GetParam();
  BlockDecimator decimator(factor);
  CascadedBiQuadFilter low_pass(DecimatorLowPassSections(factor));
  CascadedBiQuadFilter high_pass(DecimatorHighPassSections(factor));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1000.f, 1000.f);
  std::vector<float> in(kBlockSize), x(kBlockSize), out(kBlockSize / factor);
  for (int block = 0; block < 4; ++block) {
    for (float& v : in) v = dist(rng);
    decimator.Decimate(in, out);
    low_pass.Process(in, x);
    high_pass.Process(x);
    ASSERT_EQ(out.size(), kBlockSize / factor);
    for (size_t j = 0; j < out.size(); ++j) ASSERT_EQ(out[j], x[j * factor]) << j;
  }
}

// Every factor removes DC: the high-pass has its zero at z = 1, the factor-8
// band-pass its mirrored zeros at +-1.
TEST_P(BlockDecimatorFactors, DcDecaysToZero) {
  const size_t factor = GetParam();
  BlockDecimator decimator(factor);
  const std::vector<float> in(kBlockSize, 10000.f);
  std::vector<float> out(kBlockSize / factor);
  for (int block = 0; block < 200; ++block) decimator.Decimate(in, out);
  for (float v : out) EXPECT_NEAR(v, 0.f, 1e-2f);
}

INSTANTIATE_TEST_SUITE_P(BlockDecimatorTest, BlockDecimatorFactors, ::testing::Values(2u, 4u, 8u));

// Gain of the whole decimator (both cascades) for a tone at 16 kHz, measured
// as the tone's amplitude in the decimated output. The expected values are
// scipy.signal.sosfreqz of the decimator's section tables.
TEST(BlockDecimatorTest, GainMatchesTheSectionTables) {
  struct Case {
    size_t factor;
    int frequency_hz;
    float expected_db;
  };
  const Case cases[] = {
      {2, 150, -33.179f},  {2, 300, -21.154f},  {2, 500, -12.467f},  {2, 800, -5.447f},
      {2, 1000, -3.063f},  {2, 1500, -1.019f},  {2, 2000, -1.182f},  {2, 2500, -2.580f},
      {2, 3000, -5.456f},  {2, 3500, -10.136f}, {2, 5000, -34.375f}, {4, 150, -34.087f},
      {4, 300, -21.811f},  {4, 500, -12.684f},  {4, 800, -5.509f},   {4, 1000, -3.598f},
      {4, 1300, -2.160f},  {4, 1500, -0.784f},  {4, 1800, -1.352f},  {8, 1100, -20.474f},
      {8, 1200, -11.313f}, {8, 1300, -3.834f},  {8, 1400, -0.142f},  {8, 1500, -1.363f},
      {8, 1700, -12.355f}, {8, 1800, -18.674f},
  };
  constexpr int kSettleBlocks = 250;
  constexpr int kMeasureBlocks = 500;
  for (const Case& c : cases) {
    BlockDecimator decimator(c.factor);
    const size_t out_length = kBlockSize / c.factor;
    std::vector<float> in(kBlockSize), out(out_length);
    const double w = 2.0 * kPi * c.frequency_hz / 16000.0;
    std::complex<double> sum = 0.0;
    size_t count = 0;
    for (int block = 0; block < kSettleBlocks + kMeasureBlocks; ++block) {
      for (size_t n = 0; n < kBlockSize; ++n) {
        in[n] = static_cast<float>(1000.0 * std::sin(w * (block * kBlockSize + n)));
      }
      decimator.Decimate(in, out);
      if (block < kSettleBlocks) continue;
      for (size_t j = 0; j < out_length; ++j) {
        const double t = static_cast<double>(block * kBlockSize + j * c.factor);
        sum += static_cast<double>(out[j]) * std::exp(std::complex<double>(0.0, -w * t));
        ++count;
      }
    }
    const double amplitude = 2.0 * std::abs(sum) / static_cast<double>(count);
    const double gain_db = 20.0 * std::log10(amplitude / 1000.0);
    EXPECT_NEAR(gain_db, c.expected_db, 0.05) << "factor " << c.factor << " at " << c.frequency_hz;
  }
}

}  // namespace
}  // namespace webrtcimported
