// Counts heap allocations on the audio paths. This file replaces the global
// operator new of the whole test program, so the replacements forward to the
// next definition in link order (the sanitizer's when one is linked, else the
// C++ library's) and count only while a test has switched counting on; the
// matching operator delete is never replaced.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "audio_effect/src/audio_sdk/ring_buffer_wrapper.h"
#include "audio_effect/src/include/framework/effect.h"
#include "audio_effect/src/include/framework/effect_switcher.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

template <typename F>
F NextDefinition(const char* symbol) {
  void* next = dlsym(RTLD_NEXT, symbol);
  if (next == nullptr) std::abort();
  return reinterpret_cast<F>(next);
}

void Count() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
}

using Plain = void* (*)(std::size_t);
using NoThrow = void* (*)(std::size_t, const std::nothrow_t&);
using Aligned = void* (*)(std::size_t, std::align_val_t);
using AlignedNoThrow = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&);

}  // namespace

void* operator new(std::size_t size) {
  static const Plain next = NextDefinition<Plain>("_Znwm");
  Count();
  return next(size);
}
void* operator new[](std::size_t size) {
  static const Plain next = NextDefinition<Plain>("_Znam");
  Count();
  return next(size);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  static const NoThrow next = NextDefinition<NoThrow>("_ZnwmRKSt9nothrow_t");
  Count();
  return next(size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  static const NoThrow next = NextDefinition<NoThrow>("_ZnamRKSt9nothrow_t");
  Count();
  return next(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) {
  static const Aligned next = NextDefinition<Aligned>("_ZnwmSt11align_val_t");
  Count();
  return next(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  static const Aligned next = NextDefinition<Aligned>("_ZnamSt11align_val_t");
  Count();
  return next(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  static const AlignedNoThrow next =
      NextDefinition<AlignedNoThrow>("_ZnwmSt11align_val_tRKSt9nothrow_t");
  Count();
  return next(size, align, tag);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  static const AlignedNoThrow next =
      NextDefinition<AlignedNoThrow>("_ZnamSt11align_val_tRKSt9nothrow_t");
  Count();
  return next(size, align, tag);
}

namespace {

using ostrel::Bus;

class AllocationCount {
 public:
  AllocationCount() {
    g_allocations.store(0);
    g_counting.store(true);
  }
  ~AllocationCount() { g_counting.store(false); }
  long stop() {
    g_counting.store(false);
    return g_allocations.load();
  }
};

// A 10 ms frame effect at 44.1 kHz that scales every frame.
class FrameGain : public ostrel::Effect, public ostrel::RingBufferWrapper<FrameGain> {
 public:
  FrameGain() : RingBufferWrapper(this) {}
  const char* getName() override { return "frame_gain"; }
  void reset() override {}
  int32_t process(std::vector<Bus>& buses) override { return RingBufferWrapper::process(buses); }
  int getFrameLength() const { return 441; }
  int32_t processFrame(std::vector<Bus>& frame) override {
    ostrel::AudioBuffer& view = *frame[0].audio_buffer;
    for (int c = 0; c < view.getNumChannels(); ++c) {
      for (int i = 0; i < view.getNumSamples(); ++i) view.getChannel(c)[i] *= 0.5f;
    }
    return 0;
  }
};

TEST(RealtimeAllocation, CounterSeesAllocations) {
  AllocationCount count;
  auto one = std::make_unique<int>(1);
  std::vector<float> many(16);
  EXPECT_EQ(count.stop(), 2);
}

TEST(RealtimeAllocation, FixedFrameAdapterAllocatesNothingAfterTheFirstBlock) {
  for (int block : {64, 441, 1024}) {
    FrameGain effect;
    std::vector<float> left(block, 0.25f), right(block, -0.25f);
    float* channels[] = {left.data(), right.data()};
    std::vector<Bus> buses{Bus("master", channels, 2, block)};
    effect.process(buses);

    AllocationCount count;
    for (int call = 0; call < 1000; ++call) effect.process(buses);
    EXPECT_EQ(count.stop(), 0) << "block " << block;
  }
}

TEST(RealtimeAllocation, SwitcherAllocatesNothingWhileCrossfading) {
  set_log_level(OSTREL_LOG_ERROR);  // keeps the switch messages off the output
  auto switcher = ostrel::EffectSwitcher::create(44100, 10.0f);
  switcher->prepare(512, 2);
  std::vector<std::shared_ptr<ostrel::Effect>> effects;
  for (int i = 0; i < 4; ++i) effects.push_back(std::make_shared<FrameGain>());
  std::vector<float> left(256, 0.25f), right(256, -0.25f);
  float* channels[] = {left.data(), right.data()};
  std::vector<Bus> buses{Bus("master", channels, 2, 256)};
  switcher->switchTo(effects[0]);
  switcher->process(buses);
  // Each effect's rings and frames are sized by its first block.
  for (const auto& effect : effects) effect->process(buses);

  AllocationCount count;
  for (int call = 0; call < 1000; ++call) {
    if (call % 250 == 100) switcher->switchTo(effects[1 + call / 250 % 3]);
    switcher->process(buses);
  }
  const long allocations = count.stop();
  set_log_level(OSTREL_LOG_VERBOSE);
  EXPECT_EQ(allocations, 0);
}

}  // namespace
