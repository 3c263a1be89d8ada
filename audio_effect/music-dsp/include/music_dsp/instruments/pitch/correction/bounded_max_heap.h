// A max-heap over a fixed capacity chosen at construction: pushes beyond the
// capacity and reads of an empty heap are refused with an error flag instead
// of growing or failing, so the phase vocoders can order their bins on the
// audio thread without allocating.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

// Less(a, b) is true when a ranks below b; top() is the highest-ranked element.
template <typename Element, typename Less>
class BoundedMaxHeap {
 public:
  enum class Error { NONE = 0, FULL = 1, EMPTY = 2 };

  explicit BoundedMaxHeap(std::size_t capacity) : elements(capacity) {}

  // Empties the heap and clears the error flag.
  void clear() {
    count = 0;
    error_flag = Error::NONE;
  }

  // Drops e and sets FULL when the heap holds its capacity.
  void push(const Element& e) {
    if (count == elements.size()) {
      error_flag = Error::FULL;
      return;
    }
    std::size_t child = count++;
    elements[child] = e;
    while (child > 0) {
      const std::size_t parent = (child - 1) / 2;
      if (!less(elements[parent], elements[child])) break;
      std::swap(elements[parent], elements[child]);
      child = parent;
    }
  }

  // On an empty heap sets EMPTY and answers whatever the first slot holds
  // (a default element when nothing was ever pushed).
  const Element& top() {
    if (count == 0) error_flag = Error::EMPTY;
    return elements.empty() ? fallback : elements[0];
  }

  void pop() {
    if (count == 0) {
      error_flag = Error::EMPTY;
      return;
    }
    --count;
    std::swap(elements[0], elements[count]);
    std::size_t parent = 0;
    for (;;) {
      const std::size_t left = 2 * parent + 1;
      if (left >= count) break;
      const std::size_t right = left + 1;
      std::size_t larger = left;
      if (right < count && less(elements[left], elements[right])) larger = right;
      if (!less(elements[parent], elements[larger])) break;
      std::swap(elements[parent], elements[larger]);
      parent = larger;
    }
  }

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  std::size_t capacity() const { return elements.size(); }

  Error error_flag = Error::NONE;

 private:
  std::vector<Element> elements;
  std::size_t count = 0;
  Element fallback{};
  Less less{};
};

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
