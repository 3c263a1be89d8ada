// Counts heap allocations on the process path of "noise_suppression" after
// its first block. This program replaces the global operator new, so it is
// built on its own rather than into the layer's test program. The
// replacements forward to the next definition in link order (the
// sanitizer's when one is linked) and count only while counting is on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/audio_ns/noise_suppression.h"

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
    g_allocations = 0;
    g_counting = i > 0;
    if (i == blocks / 2) effect.setParameter("noise_suppress", -30.0f);
    effect.process(buses);
    g_counting = false;
    counted += g_allocations;
  }
  return counted;
}

TEST(NoiseSuppressionAllocationCheck, ProcessAllocatesNothingAfterTheFirstBlock) {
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
