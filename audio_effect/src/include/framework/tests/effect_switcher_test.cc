#include "audio_effect/src/include/framework/effect_switcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_effect/src/include/framework/effect_switcher_impl.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using kivotest::PrintLogCapture;
using ostrel::Bus;
using ostrel::EffectSwitcherImpl;

constexpr double kPi = 3.14159265358979323846;

// Replaces its input by a sine that continues from call to call, so running
// it twice on one block, or skipping a block, shows as a jump.
class SineEffect : public ostrel::Effect {
 public:
  SineEffect(double frequency, double rate) : step_(2.0 * kPi * frequency / rate) {}
  const char* getName() override { return "sine"; }
  void reset() override {}
  int32_t process(std::vector<Bus>& buses) override {
    ostrel::AudioBuffer& view = *buses[0].audio_buffer;
    for (int i = 0; i < view.getNumSamples(); ++i) {
      const float value = static_cast<float>(0.5 * std::sin(phase_));
      for (int c = 0; c < view.getNumChannels(); ++c) view.getChannel(c)[i] = value;
      phase_ += step_;
      processed_ += 1;
    }
    return view.getNumSamples();
  }
  double step_;
  double phase_ = 0.0;
  int64_t processed_ = 0;
};

// Multiplies by a gain; answers a fixed code so the result is traceable.
class GainEffect : public ostrel::Effect {
 public:
  explicit GainEffect(float gain, int32_t answer = 0) : gain_(gain), answer_(answer) {}
  const char* getName() override { return "gain"; }
  void reset() override {}
  int32_t process(std::vector<Bus>& buses) override {
    ostrel::AudioBuffer& view = *buses[0].audio_buffer;
    for (int c = 0; c < view.getNumChannels(); ++c) {
      for (int i = 0; i < view.getNumSamples(); ++i) view.getChannel(c)[i] *= gain_;
    }
    return answer_;
  }
  float gain_;
  int32_t answer_;
};

struct Block {
  Block(int n, int channels, float value) : samples(channels, std::vector<float>(n, value)) {}
  std::vector<Bus> buses() {
    std::vector<float*> pointers;
    for (auto& channel : samples) pointers.push_back(channel.data());
    return {Bus("master", pointers.data(), static_cast<int>(pointers.size()),
                static_cast<int>(samples[0].size()))};
  }
  std::vector<std::vector<float>> samples;
};

int32_t ProcessBlock(ostrel::EffectSwitcher& switcher, Block& block) {
  std::vector<Bus> buses = block.buses();
  return switcher.process(buses);
}

TEST(EffectSwitcher, SilentUntilAnEffectArrives) {
  EffectSwitcherImpl switcher(48000, 10.0f);
  switcher.prepare(480, 2);
  Block block(480, 2, 0.7f);
  EXPECT_EQ(ProcessBlock(switcher, block), 480);
  for (const auto& channel : block.samples) {
    EXPECT_TRUE(std::all_of(channel.begin(), channel.end(), [](float v) { return v == 0.0f; }));
  }
}

TEST(EffectSwitcher, CrossfadeOfOneBlockLengthEndsAfterItsFirstBlock) {
  EffectSwitcherImpl switcher(48000, 10.0f);
  EXPECT_EQ(switcher.getCrossfadeLength(), 480u);
  switcher.prepare(480, 1);
  switcher.switchTo(std::make_shared<GainEffect>(2.0f, 77));
  PrintLogCapture log;
  Block first(480, 1, 1.0f);
  EXPECT_EQ(ProcessBlock(switcher, first), 480);
  // Linear fade-in in whole milliseconds: 48 samples per step of 0.1.
  EXPECT_FLOAT_EQ(first.samples[0][0], 0.0f);
  EXPECT_FLOAT_EQ(first.samples[0][100], 2.0f * 0.2f);
  EXPECT_FLOAT_EQ(first.samples[0][479], 2.0f * 0.9f);
  EXPECT_EQ(PrintLogCapture::Texts(), (std::vector<std::string>{"Switched to new effect. "}));
  EXPECT_EQ(PrintLogCapture::Lines()[0].level, 5);

  Block second(480, 1, 1.0f);
  EXPECT_EQ(ProcessBlock(switcher, second), 77);  // now current: its own answer
  EXPECT_FLOAT_EQ(second.samples[0][0], 2.0f);
  EXPECT_EQ(PrintLogCapture::Lines().size(), 1u);
}

TEST(EffectSwitcher, ZeroCrossfadeSwitchesInTheSameBlockAndRunsOnce) {
  EffectSwitcherImpl switcher(48000, 0.0f);
  switcher.prepare(256, 1);
  auto sine = std::make_shared<SineEffect>(1000.0, 48000.0);
  switcher.switchTo(sine);
  Block block(256, 1, 0.0f);
  EXPECT_EQ(ProcessBlock(switcher, block), 256);
  EXPECT_EQ(sine->processed_, 256);  // the block was processed once, by it alone
  EXPECT_NEAR(block.samples[0][10], 0.5 * std::sin(10 * sine->step_), 1e-6);
}

// The output's largest step stays within that of the two effects plus the
// envelope's slope times their combined amplitude. Running the new effect
// twice in the last crossfade block would jump its phase and break this.
TEST(EffectSwitcher, CrossfadeWithoutClick) {
  constexpr int kBlock = 256;  // the 480-sample crossfade ends mid-block
  EffectSwitcherImpl switcher(48000, 10.0f);
  switcher.prepare(kBlock, 1);
  auto low = std::make_shared<SineEffect>(440.0, 48000.0);
  auto high = std::make_shared<SineEffect>(1000.0, 48000.0);
  switcher.switchTo(low);
  std::vector<float> out;
  for (int call = 0; call < 12; ++call) {
    if (call == 4) switcher.switchTo(high);
    Block block(kBlock, 1, 0.0f);
    ProcessBlock(switcher, block);
    out.insert(out.end(), block.samples[0].begin(), block.samples[0].end());
  }
  const double max_input_step = 0.5 * high->step_;  // the steeper sine
  const double slope = 0.1;                          // gain change per millisecond step
  const double bound = max_input_step + slope * (0.5 + 0.5) + 1e-6;
  double largest = 0.0;
  for (int i = 4 * kBlock + 1; i < static_cast<int>(out.size()); ++i) {
    largest = std::max(largest, std::fabs(static_cast<double>(out[i]) - out[i - 1]));
  }
  EXPECT_LT(largest, bound);
  EXPECT_EQ(high->processed_, 8 * kBlock);  // every block exactly once
  // After the crossfade the new sine runs alone, continuing its phase.
  const int last = static_cast<int>(out.size()) - 1;
  EXPECT_NEAR(out[last], 0.5 * std::sin((8 * kBlock - 1) * high->step_), 1e-4);
}

TEST(EffectSwitcher, UsesTheBlocksOwnLengthAndRefusesOthers) {
  EffectSwitcherImpl switcher(16000, 5.0f);
  switcher.prepare(1024, 2);
  auto sine = std::make_shared<SineEffect>(100.0, 16000.0);
  switcher.switchTo(sine);
  int64_t total = 0;
  for (int n : {100, 7, 1, 300, 1024, 64}) {
    Block block(n, 2, 0.0f);  // exactly n samples: anything past them is out of bounds
    EXPECT_EQ(ProcessBlock(switcher, block), n);
    total += n;
  }
  EXPECT_EQ(sine->processed_, total);

  Block too_long(1025, 2, 0.3f);
  EXPECT_EQ(ProcessBlock(switcher, too_long), -1);
  EXPECT_EQ(too_long.samples[0][0], 0.3f);
  Block mono(64, 1, 0.3f);
  EXPECT_EQ(ProcessBlock(switcher, mono), -1);
  EXPECT_EQ(mono.samples[0][0], 0.3f);

  EffectSwitcherImpl unprepared(16000, 5.0f);
  EXPECT_EQ(ProcessBlock(unprepared, mono), -1);
  PrintLogCapture log;
  unprepared.prepare(64, 33);
  EXPECT_EQ(ProcessBlock(unprepared, mono), -1);
  EXPECT_EQ(PrintLogCapture::Lines().back().level, 6);
}

TEST(EffectSwitcher, QueueDropsTheTenthAndRetiredLeaveOnSwitchTo) {
  EffectSwitcherImpl switcher(1000, 1.0f);
  switcher.prepare(4, 1);
  std::vector<std::weak_ptr<ostrel::Effect>> offered;
  for (int i = 0; i < 10; ++i) {
    auto effect = std::make_shared<GainEffect>(1.0f);
    offered.push_back(effect);
    switcher.switchTo(std::move(effect));
  }
  EXPECT_TRUE(offered[9].expired());
  EXPECT_FALSE(offered[8].expired());

  // Nine arrive together: all fade in and finish in this block; the last one
  // stays current, the earlier ones are dropped here.
  Block block(4, 1, 1.0f);
  ProcessBlock(switcher, block);
  EXPECT_FALSE(offered[8].expired());
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(offered[i].expired()) << i;

  auto next = std::make_shared<GainEffect>(1.0f);
  switcher.switchTo(next);
  ProcessBlock(switcher, block);
  EXPECT_FALSE(offered[8].expired());  // retired, but released only by switchTo
  switcher.switchTo(nullptr);
  EXPECT_TRUE(offered[8].expired());
}

TEST(EffectSwitcher, EmptyEffectFadesToSilence) {
  EffectSwitcherImpl switcher(1000, 4.0f);
  switcher.prepare(4, 1);
  switcher.switchTo(std::make_shared<GainEffect>(1.0f));
  Block block(4, 1, 1.0f);
  ProcessBlock(switcher, block);
  switcher.switchTo(nullptr);
  for (int call = 0; call < 3; ++call) {
    Block silent(4, 1, 1.0f);
    EXPECT_EQ(ProcessBlock(switcher, silent), 4);
    EXPECT_EQ(silent.samples[0], std::vector<float>(4, 0.0f)) << call;
  }
}

TEST(EffectSwitcher, SecondPrepareGivesTheSameCrossfade) {
  auto crossfade = [](int prepares) {
    EffectSwitcherImpl switcher(8000, 3.0f);
    for (int i = 0; i < prepares; ++i) switcher.prepare(8, 1);
    switcher.switchTo(std::make_shared<GainEffect>(1.0f));
    std::vector<float> out;
    for (int call = 0; call < 4; ++call) {
      Block block(8, 1, 1.0f);
      ProcessBlock(switcher, block);
      out.insert(out.end(), block.samples[0].begin(), block.samples[0].end());
    }
    return out;
  };
  EXPECT_EQ(crossfade(1), crossfade(2));
}

// Records on which thread each effect is destroyed.
class TracedEffect : public GainEffect {
 public:
  TracedEffect(std::mutex& mutex, std::vector<std::thread::id>& deaths)
      : GainEffect(0.5f), mutex_(mutex), deaths_(deaths) {}
  ~TracedEffect() override {
    std::lock_guard<std::mutex> lock(mutex_);
    deaths_.push_back(std::this_thread::get_id());
  }
  std::mutex& mutex_;
  std::vector<std::thread::id>& deaths_;
};

// A control thread switches while an audio thread processes; every effect
// that is done is released on the control thread.
TEST(EffectSwitcherThreads, RetiredEffectsAreReleasedOnTheControlThread) {
  constexpr int kSwitches = 40;
  constexpr int kBlock = 64;
  auto switcher = ostrel::EffectSwitcher::create(48000, 2.0f);  // 96 samples
  switcher->prepare(kBlock, 2);
  std::mutex mutex;
  std::vector<std::thread::id> deaths;
  std::atomic<int> blocks{0};
  std::atomic<bool> stop{false};

  std::thread audio([&] {
    Block block(kBlock, 2, 1.0f);
    while (!stop.load()) {
      ProcessBlock(*switcher, block);
      blocks.fetch_add(1);
    }
  });
  std::thread::id control = std::this_thread::get_id();
  for (int i = 0; i < kSwitches; ++i) {
    switcher->switchTo(std::make_shared<TracedEffect>(mutex, deaths));
    // Let the crossfade finish before the next switch, so no two fades end
    // in one block.
    const int start = blocks.load();
    while (blocks.load() < start + 4) std::this_thread::yield();
  }
  switcher->switchTo(nullptr);
  stop.store(true);
  audio.join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_GE(deaths.size(), static_cast<size_t>(kSwitches - 2));
    for (const auto& id : deaths) EXPECT_EQ(id, control);
  }
  switcher.reset();
}

}  // namespace
