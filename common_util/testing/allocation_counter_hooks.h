// Replaces the global operator new of a test program so that
// kivo_test::AllocationCounter sees every allocation of its thread. Include
// this in exactly one source file per test program. Each replacement counts
// and then forwards to the next definition in link order (the sanitizer's
// when one is linked, else the C++ library's), so leak and misuse checks keep
// working; operator delete is not replaced.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <new>

#include "common_util/testing/allocation_counter.h"

namespace kivo_test {
namespace {

thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;

template <typename F>
F NextDefinition(const char* symbol) {
  void* next = dlsym(RTLD_NEXT, symbol);
  if (next == nullptr) std::abort();
  return reinterpret_cast<F>(next);
}

// The C++ library's array and nothrow forms call the plain operator new,
// which is replaced too: only the outermost replacement on a thread counts,
// so one request is one allocation whichever definition comes next.
thread_local int t_depth = 0;

void CountOne() {
  if (t_counting && t_depth == 0) ++t_allocations;
}

// Marks a forwarded call so that nested replacements do not count it again.
struct Forwarding {
  Forwarding() { ++t_depth; }
  ~Forwarding() { --t_depth; }
  Forwarding(const Forwarding&) = delete;
  Forwarding& operator=(const Forwarding&) = delete;
};

using Plain = void* (*)(std::size_t);
using NoThrow = void* (*)(std::size_t, const std::nothrow_t&);
using Aligned = void* (*)(std::size_t, std::align_val_t);
using AlignedNoThrow = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&);

}  // namespace

AllocationCounter::AllocationCounter()
    : start_(t_allocations), stopped_at_(0), was_counting_(t_counting) {
  t_counting = true;
}

AllocationCounter::~AllocationCounter() {
  if (running_) t_counting = was_counting_;
}

std::size_t AllocationCounter::count() const {
  return (running_ ? t_allocations : stopped_at_) - start_;
}

std::size_t AllocationCounter::stop() {
  if (running_) {
    stopped_at_ = t_allocations;
    running_ = false;
    t_counting = was_counting_;
  }
  return stopped_at_ - start_;
}

}  // namespace kivo_test

void* operator new(std::size_t size) {
  static const auto next = kivo_test::NextDefinition<kivo_test::Plain>("_Znwm");
  kivo_test::CountOne();
  const kivo_test::Forwarding forwarding;
  return next(size);
}
void* operator new[](std::size_t size) {
  static const auto next = kivo_test::NextDefinition<kivo_test::Plain>("_Znam");
  kivo_test::CountOne();
  const kivo_test::Forwarding forwarding;
  return next(size);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  static const auto next = kivo_test::NextDefinition<kivo_test::NoThrow>("_ZnwmRKSt9nothrow_t");
  kivo_test::CountOne();
  const kivo_test::Forwarding forwarding;
  return next(size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  static const auto next = kivo_test::NextDefinition<kivo_test::NoThrow>("_ZnamRKSt9nothrow_t");
  kivo_test::CountOne();
  const kivo_test::Forwarding forwarding;
  return next(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) {
  static const auto next = kivo_test::NextDefinition<kivo_test::Aligned>("_ZnwmSt11align_val_t");
  kivo_test::CountOne();
  const kivo_test::Forwarding forwarding;
  return next(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  static const auto next = kivo_test::NextDefinition<kivo_test::Aligned>("_ZnamSt11align_val_t");
  kivo_test::CountOne();
  const kivo_test::Forwarding forwarding;
  return next(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  static const auto next =
      kivo_test::NextDefinition<kivo_test::AlignedNoThrow>("_ZnwmSt11align_val_tRKSt9nothrow_t");
  kivo_test::CountOne();
  const kivo_test::Forwarding forwarding;
  return next(size, align, tag);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  static const auto next =
      kivo_test::NextDefinition<kivo_test::AlignedNoThrow>("_ZnamSt11align_val_tRKSt9nothrow_t");
  kivo_test::CountOne();
  const kivo_test::Forwarding forwarding;
  return next(size, align, tag);
}
