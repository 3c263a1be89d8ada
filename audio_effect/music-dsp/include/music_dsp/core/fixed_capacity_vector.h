// A vector whose storage is made once, at construction: the operations used on
// the audio thread never allocate and report a full vector instead. Only
// growCapacity, used by loading code, allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace Core {

template <typename T>
class FixedCapacityVector {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  // How many slots each growing step adds.
  static constexpr std::size_t kGrowthStep = 512;

  explicit FixedCapacityVector(std::size_t capacity) : storage(capacity) {}
  FixedCapacityVector(std::size_t capacity, const T& fill) : storage(capacity, fill) {}

  FixedCapacityVector(const FixedCapacityVector&) = default;
  FixedCapacityVector& operator=(const FixedCapacityVector&) = default;
  // A moved-from vector is left empty, never with a count past its storage.
  FixedCapacityVector(FixedCapacityVector&& other) noexcept
      : storage(std::move(other.storage)), count(other.count) {
    other.storage.clear();
    other.count = 0;
  }
  FixedCapacityVector& operator=(FixedCapacityVector&& other) noexcept {
    if (this != &other) {
      storage = std::move(other.storage);
      count = other.count;
      other.storage.clear();
      other.count = 0;
    }
    return *this;
  }

  std::size_t size() const { return static_cast<std::size_t>(count); }
  std::size_t capacity() const { return storage.size(); }
  bool empty() const { return count == 0; }
  bool full() const { return count == storage.size(); }

  iterator begin() { return storage.begin(); }
  iterator end() { return storage.begin() + static_cast<std::ptrdiff_t>(count); }
  const_iterator begin() const { return storage.begin(); }
  const_iterator end() const { return storage.begin() + static_cast<std::ptrdiff_t>(count); }

  // False, and nothing changes, when the vector is full.
  bool push_back(const T& value) {
    if (full()) return false;
    storage[static_cast<std::size_t>(count)] = value;
    ++count;
    return true;
  }

  // Takes the next free slot for the caller to fill. Callers test full()
  // first; a full vector throws rather than hand out memory past its end.
  T& takeNextFreeSlot() {
    if (full()) throw std::out_of_range("FixedCapacityVector::takeNextFreeSlot: full");
    return storage[static_cast<std::size_t>(count++)];
  }

  T& at(std::size_t i) {
    if (i >= count) throw std::out_of_range("FixedCapacityVector::at: out_of_range");
    return storage[i];
  }
  const T& at(std::size_t i) const {
    if (i >= count) throw std::out_of_range("FixedCapacityVector::at: out_of_range");
    return storage[i];
  }
  // at(size() - 1): throws the same error when empty.
  T& back() { return at(static_cast<std::size_t>(count - 1)); }
  const T& back() const { return at(static_cast<std::size_t>(count - 1)); }

  // Moves the later elements down by one; answers the position after the
  // removed element.
  iterator erase(const_iterator position) {
    const auto index = static_cast<std::size_t>(position - storage.cbegin());
    if (index >= count) throw std::out_of_range("FixedCapacityVector::erase: out_of_range");
    for (std::size_t i = index + 1; i < count; ++i) storage[i - 1] = std::move(storage[i]);
    --count;
    return storage.begin() + static_cast<std::ptrdiff_t>(index);
  }

  // No element is destroyed or freed; the slots keep what they held.
  void clear() { count = 0; }

  // Adds kGrowthStep value-initialised slots. Allocates: loading code only.
  void growCapacity() { storage.resize(storage.size() + kGrowthStep); }

 private:
  std::vector<T> storage;
  std::uint64_t count = 0;
};

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
