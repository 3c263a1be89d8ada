// The fixed-frame effects behind the frame adapter, fed host blocks of many
// lengths: every call hands back its whole block of processed audio, and the
// stream equals the one processed in whole frames, delayed by exactly the
// latency the effect reports (silence before it), so no dry input and no
// repeated sample ever reaches the host.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"

namespace {

using ostrel::Bus;

// A loud, level-changing tone over a little noise: enough for the gain
// control and the normaliser to move and for the suppressor to work.
std::vector<float> Signal(int rate, int seconds) {
  std::mt19937 random(49);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> x(static_cast<size_t>(rate) * seconds);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double level = 0.5 + 0.45 * std::sin(2.0 * M_PI * 0.7 * t);
    x[i] = static_cast<float>(level * std::sin(2.0 * M_PI * 440.0 * t)) + noise(random);
  }
  return x;
}

struct Streamed {
  std::vector<float> out;
  int64_t latency = 0;
};

// Streams x through a new effect in blocks of the given lengths (cycled).
Streamed Stream(const std::string& name, int rate, const std::vector<float>& x,
           const std::vector<int>& blocks) {
  Streamed run;
  std::unique_ptr<ostrel::Effect> effect = EffectFactory::instance().create(name, rate, 1);
  EXPECT_NE(effect, nullptr);
  if (!effect) return run;
  run.out = x;
  size_t at = 0;
  for (size_t call = 0; at < x.size(); ++call) {
    const int n = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(blocks[call % blocks.size()]), x.size() - at));
    float* mono[] = {run.out.data() + at};
    std::vector<Bus> buses{Bus("master", mono, 1, n)};
    const int32_t answered = effect->process(buses);
    EXPECT_EQ(answered, n) << name << " call " << call;
    at += static_cast<size_t>(n);
  }
  run.latency = effect->getLatency();
  return run;
}

std::vector<int> RandomBlocks(int count) {
  std::mt19937 random(50);
  std::uniform_int_distribution<int> length(1, 2048);
  std::vector<int> blocks(static_cast<size_t>(count));
  for (int& b : blocks) b = length(random);
  return blocks;
}

TEST(FrameAdapterEffects, AnyBlockLengthGivesTheFrameStreamDelayedByTheLatency) {
  for (const char* name : {"agc", "noise_suppression", "online_loudnorm2"}) {
    for (int rate : {16000, 48000}) {
      const int frame = rate / 100;
      const std::vector<float> x = Signal(rate, 2);
      const Streamed whole = Stream(name, rate, x, {frame});
      ASSERT_EQ(whole.latency, 0) << name;
      for (const std::vector<int>& blocks :
           {std::vector<int>{100}, {160}, {441}, {480}, {512}, RandomBlocks(64)}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate) + " Hz, first block " +
                     std::to_string(blocks[0]));
        const Streamed run = Stream(name, rate, x, blocks);
        const bool aligned = blocks.size() == 1 && blocks[0] % frame == 0;
        ASSERT_EQ(run.latency, aligned ? 0 : frame - 1);
        const size_t lag = static_cast<size_t>(run.latency);
        for (size_t k = 0; k < lag; ++k) ASSERT_EQ(run.out[k], 0.0f) << "sample " << k;
        for (size_t k = lag; k < x.size(); ++k) {
          ASSERT_EQ(run.out[k], whole.out[k - lag]) << "sample " << k;
        }
      }
    }
  }
}

}  // namespace
