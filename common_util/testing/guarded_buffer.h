// Host memory placed right against an inaccessible (PROT_NONE) page, so that
// reading or writing one element past its end (or before its start) faults
// at once, also inside libraries the sanitizers do not instrument.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace kivo_test {

enum class Guard { After, Before };

template <typename T>
class GuardedArray {
  static_assert(std::is_trivially_copyable_v<T>, "guarded memory holds plain values");

 public:
  // count zero-filled elements; Guard::After puts the last element against
  // the guard page, Guard::Before the first.
  explicit GuardedArray(size_t count, Guard guard = Guard::After) : count_(count) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = count * sizeof(T);
    const size_t usable = (bytes + page - 1) / page * page;
    length_ = usable + page;
    void* base = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(base);
    if (guard == Guard::After) {
      mprotect(base_ + usable, page, PROT_NONE);
      data_ = reinterpret_cast<T*>(base_ + usable - bytes);
    } else {
      mprotect(base_, page, PROT_NONE);
      data_ = reinterpret_cast<T*>(base_ + page);
    }
  }
  ~GuardedArray() { munmap(base_, length_); }
  GuardedArray(const GuardedArray&) = delete;
  GuardedArray& operator=(const GuardedArray&) = delete;

  T* data() { return data_; }
  size_t size() const { return count_; }
  T& operator[](size_t i) { return data_[i]; }

 private:
  size_t count_;
  size_t length_ = 0;
  uint8_t* base_ = nullptr;
  T* data_ = nullptr;
};

}  // namespace kivo_test
