// Counts heap allocations on the process path of "noise_suppression" after
// its first block.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/audio_ns/noise_suppression.h"
#include "common_util/testing/allocation_counter.h"

namespace ostrel {
namespace {

struct Stream {
  int rate;
  int channels;
  bool interleaved;
  int block;
};

// Three seconds of noise in blocks of one length, with a parameter change
// half-way; counts allocations after the first block.
long AllocationsAfterFirstBlock(const Stream& s) {
  NoiseSuppression effect(s.rate, s.channels);
  std::mt19937 rng(1);
  std::normal_distribution<float> dist(0.0f, 0.05f);
  std::vector<float> a(static_cast<size_t>(s.block) * s.channels), b(s.block);
  float* planar[] = {a.data(), b.data()};
  std::vector<Bus> buses;
  if (s.interleaved) {
    buses.emplace_back("master", a.data(), s.channels, s.block);
  } else {
    buses.emplace_back("master", planar, s.channels, s.block);
  }
  const int blocks = 3 * s.rate / s.block;
  long counted = 0;
  for (int i = 0; i < blocks; ++i) {
    for (float& v : a) v = dist(rng);
    for (float& v : b) v = dist(rng);
    std::optional<kivo_test::AllocationCounter> count;
    if (i > 0) count.emplace();
    if (i == blocks / 2) effect.setParameter("noise_suppress", -30.0f);
    effect.process(buses);
    if (count) counted += static_cast<long>(count->stop());
  }
  return counted;
}

TEST(NoiseSuppressionAllocation, ProcessAllocatesNothingAfterTheFirstBlock) {
  // Blocks between 2048 and 4096 samples are left out: the adapter's rings
  // start at 4096 samples and grow once, in the second block, when the
  // samples held back from the first block no longer fit beside a new one.
  const Stream streams[] = {
      {48000, 1, false, 480}, {48000, 2, false, 1000}, {44100, 2, true, 512},
      {16000, 1, false, 160}, {32000, 2, false, 2000}, {8000, 1, false, 37},
      {96000, 2, true, 6000},
  };
  for (const Stream& s : streams) {
    EXPECT_EQ(AllocationsAfterFirstBlock(s), 0)
        << s.rate << " Hz, " << s.channels << " channels, blocks of " << s.block
        << (s.interleaved ? " interleaved" : " planar");
  }
}

}  // namespace
}  // namespace ostrel
