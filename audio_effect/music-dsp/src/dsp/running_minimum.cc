#include "music_dsp/dsp/running_minimum.h"

#include <algorithm>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

void RunningMinimum::setCapacity(int capacity) {
  ring.assign(static_cast<std::size_t>(std::max(capacity, 1)), Entry{0, 0.0f});
  setWindow(window);
  reset();
}

void RunningMinimum::setWindow(int length) {
  window = std::clamp(length, 1, std::max(getCapacity(), 1));
}

void RunningMinimum::reset() {
  head = 0;
  count = 0;
  next = 0;
}

float RunningMinimum::push(float value) {
  if (ring.empty()) return value;
  const std::size_t size = ring.size();
  // Entries that leave the window with this value go first, so the ring
  // never holds more than the window.
  while (count > 0 && ring[head].index <= next - window) {
    head = (head + 1) % size;
    --count;
  }
  // Older values not below the new one can never be the minimum again.
  while (count > 0 && ring[(head + count - 1) % size].value >= value) --count;
  ring[(head + count) % size] = {next, value};
  ++count;
  ++next;
  return ring[head].value;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
