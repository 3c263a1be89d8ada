// Produces the smallest of the last `window` values pushed, in amortised
// constant time per value (a monotonic queue in a ring sized once).
#pragma once

#include <cstdint>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class RunningMinimum {
 public:
  RunningMinimum() = default;

  // Room for windows up to `capacity` values; allocates, and forgets the
  // values pushed so far.
  void setCapacity(int capacity);
  int getCapacity() const { return static_cast<int>(ring.size()); }
  // 1 to the capacity (clamped). A shorter window drops the oldest values at
  // the next push; a longer one fills as values arrive.
  void setWindow(int length);
  int getWindow() const { return window; }
  void reset();
  // Adds a value and answers the minimum over the window ending with it.
  float push(float value);

 private:
  struct Entry {
    std::int64_t index;
    float value;
  };

  std::vector<Entry> ring;
  std::size_t head = 0;   // the oldest entry: the minimum
  std::size_t count = 0;  // entries in increasing order of value and index
  std::int64_t next = 0;
  int window = 1;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
