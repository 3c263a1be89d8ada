// A lock-free std::atomic that can be copied: a copy takes one atomic load of
// the source. Loads and stores are sequentially consistent.
#pragma once

#include <atomic>

namespace Quillmar {
namespace MusicDSP {

template <typename T>
class copyable_atomic : public std::atomic<T> {
  static_assert(std::atomic<T>::is_always_lock_free, "std::atomic<T>::is_lock_free()");

 public:
  copyable_atomic() noexcept : std::atomic<T>(T{}) {}
  copyable_atomic(T value) noexcept : std::atomic<T>(value) {}  // NOLINT: converts like T
  copyable_atomic(const copyable_atomic& other) noexcept : std::atomic<T>(other.load()) {}
  copyable_atomic& operator=(const copyable_atomic& other) noexcept {
    this->store(other.load());
    return *this;
  }
  copyable_atomic& operator=(T value) noexcept {
    this->store(value);
    return *this;
  }
};

}  // namespace MusicDSP
}  // namespace Quillmar
