// A max-heap over a fixed capacity chosen at construction: pushes beyond the
// capacity and reads of an empty heap are refused with an error flag instead
// of growing or failing, so the phase vocoders can order their bins on the
// audio thread without allocating.
#pragma once

#include <cstddef>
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
    // Sift up by moving parents into the hole rather than swapping.
    std::size_t hole = count++;
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / 2;
      if (!less(elements[parent], e)) break;
      elements[hole] = elements[parent];
      hole = parent;
    }
    elements[hole] = e;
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
    // The top goes behind the others. The hole it leaves runs down along the
    // larger children to a leaf (one comparison a level), then the last
    // element rises from there to its place, which is rarely far.
    --count;
    const Element top = elements[0];
    const Element last = elements[count];
    std::size_t hole = 0;
    for (std::size_t child = 1; child < count; child = 2 * hole + 1) {
      if (child + 1 < count && less(elements[child], elements[child + 1])) ++child;
      elements[hole] = elements[child];
      hole = child;
    }
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / 2;
      if (!less(elements[parent], last)) break;
      elements[hole] = elements[parent];
      hole = parent;
    }
    elements[hole] = last;
    elements[count] = top;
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
