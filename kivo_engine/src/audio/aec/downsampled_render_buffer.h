// The decimated render history of the delay estimation: a ring through which
// the write and read indices move backwards one 40-sample sub-block at a
// time, so that the newest sample sits at the lowest index of its block.
#pragma once

#include <vector>

namespace kivo {

struct DownsampledRenderBuffer {
  explicit DownsampledRenderBuffer(size_t size) : size(static_cast<int>(size)), buffer(size, 0.f) {}

  int OffsetIndex(int index, int offset) const { return (size + index + offset) % size; }

  const int size;
  std::vector<float> buffer;
  int write = 0;
  int read = 0;
};

}  // namespace kivo
