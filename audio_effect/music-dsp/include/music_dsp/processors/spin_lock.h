// The lock of processors whose inner object is replaced from a control
// thread while the audio thread keeps rendering. The audio thread only ever
// try-locks it (and renders silence for a block it cannot get the lock for);
// control threads spin.
#pragma once

#include <atomic>

#include "music_dsp/core/copyable_atomic.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

// One turn of a spin: tells the processor we are waiting, so a sibling
// hyper-thread gets the core and the loop does not flood the memory bus.
inline void spinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

class SpinLock {
 public:
  SpinLock() noexcept = default;

  void lock() noexcept {
    while (flag.exchange(true, std::memory_order_acquire)) {
      while (flag.load(std::memory_order_relaxed)) spinPause();
    }
  }

  bool try_lock() noexcept {
    if (flag.load(std::memory_order_relaxed)) return false;
    return !flag.exchange(true, std::memory_order_acquire);
  }

  void unlock() noexcept { flag.store(false, std::memory_order_release); }

 private:
  // copyable_atomic refuses at compile time a bool atomic that is not
  // lock-free, so the lock only exists where it never blocks in the kernel.
  copyable_atomic<bool> flag{false};
};

class ScopedTryLock {
 public:
  explicit ScopedTryLock(SpinLock& lock) noexcept : lock_(&lock), ownsLock(lock.try_lock()) {}
  ~ScopedTryLock() { release(); }
  ScopedTryLock(const ScopedTryLock&) = delete;
  ScopedTryLock& operator=(const ScopedTryLock&) = delete;

  // Whether the constructor's try-lock took the lock.
  bool owns() const noexcept { return ownsLock; }

  // Unlocks only a lock this guard owns; a failed try leaves the lock to its
  // owner.
  void release() noexcept {
    if (ownsLock) {
      lock_->unlock();
      ownsLock = false;
    }
  }

 private:
  SpinLock* lock_;
  bool ownsLock;
};

class ScopedSpinLock {
 public:
  explicit ScopedSpinLock(SpinLock& lock) noexcept : lock_(&lock) { lock_->lock(); }
  ~ScopedSpinLock() { lock_->unlock(); }
  ScopedSpinLock(const ScopedSpinLock&) = delete;
  ScopedSpinLock& operator=(const ScopedSpinLock&) = delete;

 private:
  SpinLock* lock_;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
