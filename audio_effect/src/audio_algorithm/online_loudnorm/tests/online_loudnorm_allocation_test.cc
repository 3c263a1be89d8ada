// Counts heap allocations on the process paths of "online_loudnorm" and
// "online_loudnorm2" after their first block. The counter sees operator new;
// the loudness meters' own heap is measured in ebur128_meter_test.cc.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm2.h"
#include "common_util/testing/allocation_counter.h"

namespace ostrel {
namespace {

constexpr int kRate = 48000;

// block is the number of samples per channel, so an interleaved buffer holds block * channels
// values.
struct Stream {
  int channels;
  bool interleaved;
  int block;
};

// Processes about four seconds in blocks; counts allocations after the
// first block, a parameter change included.
long AllocationsAfterFirstBlock(Effect& effect, const Stream& s, const char* parameter,
                                float value) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
  // a is large enough for the interleaved case; in the planar case its first block samples are
  // channel 0 and b is channel 1. The buses refer to this storage, so neither vector may be
  // resized after they are built.
  std::vector<float> a(s.block * s.channels), b(s.block);
  float* planar[] = {a.data(), b.data()};
  std::vector<Bus> buses;
  if (s.interleaved) {
    buses.emplace_back("master", a.data(), s.channels, s.block);
  } else {
    buses.emplace_back("master", planar, s.channels, s.block);
  }
  // Blocks of 256 give 750 rounds, blocks of 12000 give 16.
  const int blocks = 4 * kRate / s.block;
  long counted = 0;
  for (int i = 0; i < blocks; ++i) {
    for (float& v : a) v = dist(rng);
    for (float& v : b) v = dist(rng);
    // Runs before the counter exists, so allocations inside setParameter are not counted, only
    // those the change causes in process.
    if (i == blocks / 2) effect.setParameter(parameter, value);
    // Left empty for block 0, whose allocations are allowed. From block 1 on the counter starts
    // just before process and is stopped right after it.
    std::optional<kivo_test::AllocationCounter> count;
    if (i > 0) count.emplace();
    effect.process(buses);
    if (count) counted += static_cast<long>(count->stop());
  }
  return counted;
}

// 1000 is not a multiple of 10 ms (480 samples), while 4800 and 12000 hold 10 and 25 such spans.
const Stream kStreams[] = {
    {1, false, 256}, {2, false, 480}, {2, false, 1000}, {2, true, 4800}, {2, true, 12000},
};

TEST(LoudNormAllocation, OnlineLoudnorm2ProcessAllocatesNothingAfterTheFirstBlock) {
  for (const Stream& s : kStreams) {
    // A new effect for each stream, so each has its own first block.
    LoudNorm2 effect(kRate, s.channels);
    EXPECT_EQ(AllocationsAfterFirstBlock(effect, s, "target_lufs", -14.0f), 0)
        << s.channels << " channels, blocks of " << s.block;
  }
}

TEST(LoudNormAllocation, OnlineLoudnormProcessAllocatesNothingAfterTheFirstBlock) {
  for (const Stream& s : kStreams) {
    LoudNorm online(kRate, s.channels);
    EXPECT_EQ(AllocationsAfterFirstBlock(online, s, "target_lufs", -14.0f), 0)
        << "online, " << s.channels << " channels, blocks of " << s.block;
    LoudNorm linear(kRate, s.channels);
    // Set ahead of the first block, so this run starts with a source loudness, and source_peak
    // changes halfway through.
    linear.setParameter("source_lufs", -23.0f);
    EXPECT_EQ(AllocationsAfterFirstBlock(linear, s, "source_peak", 0.5f), 0)
        << "linear, " << s.channels << " channels, blocks of " << s.block;
  }
}

}  // namespace
}  // namespace ostrel
