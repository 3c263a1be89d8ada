// Destroys owned items off the audio thread: the audio thread hands them
// over through a lock-free ring, and a timer's own thread empties the ring
// every period.
#pragma once

#include <cstdint>
#include <utility>

#include "music_dsp/core/spsc_fifo.h"
#include "music_dsp/core/timer.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

// T is an owning handle (a unique pointer); a default T owns nothing.
template <typename T>
class BackgroundThreadGarbageCollector {
 public:
  // Starts the timer at once.
  BackgroundThreadGarbageCollector(std::int32_t capacity, double periodMs)
      : ring(capacity), timer([this] { collect(); }) {
    timer.start(periodMs);
  }
  BackgroundThreadGarbageCollector(const BackgroundThreadGarbageCollector&) = delete;
  BackgroundThreadGarbageCollector& operator=(const BackgroundThreadGarbageCollector&) = delete;

  // Stops the timer first, so nothing runs concurrently, then destroys what
  // is left.
  ~BackgroundThreadGarbageCollector() {
    timer.stop();
    collect();
  }

  // The one producer thread. False when the ring is full: the item stays
  // with the caller.
  bool dispose(T& item) { return ring.push(std::move(item)); }

  std::int32_t pending() const { return ring.size(); }

 private:
  // The timer's thread (or the destructor, once the timer has stopped).
  void collect() {
    T item{};
    while (ring.pop(item)) item = T{};
  }

  SpscFifo<T> ring;
  Timer timer;
};

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
