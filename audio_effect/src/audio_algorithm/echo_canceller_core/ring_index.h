// The ring that the render history is kept in: a fixed number of slots
// addressed by int indices that wrap around, with a write and a read index.
#pragma once

#include <cstddef>
#include <vector>

namespace webrtcimported {

inline int RingIncrement(int index, int size) { return index < size - 1 ? index + 1 : 0; }

inline int RingDecrement(int index, int size) { return index > 0 ? index - 1 : size - 1; }

// index moved by offset slots in either direction; |offset| is at most size.
inline int RingOffset(int index, int offset, int size) { return (size + index + offset) % size; }

template <typename Slot>
struct RenderRing {
  RenderRing(size_t size, const Slot& initial)
      : size(static_cast<int>(size)), buffer(size, initial) {}
  RenderRing(const RenderRing&) = delete;
  RenderRing& operator=(const RenderRing&) = delete;

  int IncIndex(int index) const { return RingIncrement(index, size); }
  int DecIndex(int index) const { return RingDecrement(index, size); }
  int OffsetIndex(int index, int offset) const { return RingOffset(index, offset, size); }

  const int size;
  std::vector<Slot> buffer;
  int write = 0;
  int read = 0;
};

}  // namespace webrtcimported
