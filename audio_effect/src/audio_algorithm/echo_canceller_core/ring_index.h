// Index arithmetic shared by the render history rings: every ring is a
// fixed number of slots addressed by int indices that wrap around.
#pragma once

namespace webrtcimported {

inline int RingIncrement(int index, int size) { return index < size - 1 ? index + 1 : 0; }

inline int RingDecrement(int index, int size) { return index > 0 ? index - 1 : size - 1; }

// index moved by offset slots in either direction; |offset| is at most size.
inline int RingOffset(int index, int offset, int size) { return (size + index + offset) % size; }

}  // namespace webrtcimported
