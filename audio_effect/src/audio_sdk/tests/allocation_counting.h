// Counts heap allocations on audio paths. Including this header replaces the
// global operator new of the whole test program, so exactly one source file
// of a test program includes it. The replacements forward to the next
// definition in link order (the sanitizer's when one is linked, else the C++
// library's) and count only while an AllocationCount lives; the matching
// operator delete is never replaced.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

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

namespace kivo_test {

// Counts from construction until stop() or destruction.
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

}  // namespace kivo_test
