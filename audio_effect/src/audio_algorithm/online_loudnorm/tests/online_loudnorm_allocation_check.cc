// Counts heap allocations on the process paths of "online_loudnorm" and
// "online_loudnorm2" after their first block. This program replaces the
// global operator new, so it is built on its own rather than into the
// layer's test program. The replacements forward to the next definition in
// link order (the sanitizer's when one is linked) and count only while
// counting is on; operator delete is left alone. libebur128 allocates with
// malloc, which this does not see.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm2.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

template <typename F>
F Next(const char* symbol) {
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

}  // namespace

void* operator new(std::size_t size) {
  static const Plain next = Next<Plain>("_Znwm");
  Count();
  return next(size);
}
void* operator new[](std::size_t size) {
  static const Plain next = Next<Plain>("_Znam");
  Count();
  return next(size);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  static const NoThrow next = Next<NoThrow>("_ZnwmRKSt9nothrow_t");
  Count();
  return next(size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  static const NoThrow next = Next<NoThrow>("_ZnamRKSt9nothrow_t");
  Count();
  return next(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) {
  static const Aligned next = Next<Aligned>("_ZnwmSt11align_val_t");
  Count();
  return next(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  static const Aligned next = Next<Aligned>("_ZnamSt11align_val_t");
  Count();
  return next(size, align);
}

namespace ostrel {
namespace {

constexpr int kRate = 48000;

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
  std::vector<float> a(s.block * s.channels), b(s.block);
  float* planar[] = {a.data(), b.data()};
  std::vector<Bus> buses;
  if (s.interleaved) {
    buses.emplace_back("master", a.data(), s.channels, s.block);
  } else {
    buses.emplace_back("master", planar, s.channels, s.block);
  }
  const int blocks = 4 * kRate / s.block;
  long counted = 0;
  for (int i = 0; i < blocks; ++i) {
    for (float& v : a) v = dist(rng);
    for (float& v : b) v = dist(rng);
    if (i == blocks / 2) effect.setParameter(parameter, value);
    g_allocations = 0;
    g_counting = i > 0;
    effect.process(buses);
    g_counting = false;
    counted += g_allocations;
  }
  return counted;
}

const Stream kStreams[] = {
    {1, false, 256}, {2, false, 480}, {2, false, 1000}, {2, true, 4800}, {2, true, 12000},
};

TEST(LoudNormAllocationCheck, OnlineLoudnorm2ProcessAllocatesNothingAfterTheFirstBlock) {
  for (const Stream& s : kStreams) {
    LoudNorm2 effect(kRate, s.channels);
    EXPECT_EQ(AllocationsAfterFirstBlock(effect, s, "target_lufs", -14.0f), 0)
        << s.channels << " channels, blocks of " << s.block;
  }
}

TEST(LoudNormAllocationCheck, OnlineLoudnormProcessAllocatesNothingAfterTheFirstBlock) {
  for (const Stream& s : kStreams) {
    LoudNorm online(kRate, s.channels);
    EXPECT_EQ(AllocationsAfterFirstBlock(online, s, "target_lufs", -14.0f), 0)
        << "online, " << s.channels << " channels, blocks of " << s.block;
    LoudNorm linear(kRate, s.channels);
    linear.setParameter("source_lufs", -23.0f);
    EXPECT_EQ(AllocationsAfterFirstBlock(linear, s, "source_peak", 0.5f), 0)
        << "linear, " << s.channels << " channels, blocks of " << s.block;
  }
}

}  // namespace
}  // namespace ostrel
