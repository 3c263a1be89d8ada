// The pending-event ring shared by the MIDI and parameter-change delay lines:
// events wait in it, timed from the start of the next block, until due.
#pragma once

#include <cstdint>

#include "music_dsp/core/spsc_fifo.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

template <typename Event>
class EventDelayRing {
 public:
  static constexpr std::int32_t kCapacity = 2048;

  EventDelayRing() : ring(kCapacity) {}

  // Delays a copy of the event by `length` samples; dropped when full.
  void push(Event event, int length) {
    event.time += static_cast<double>(length);
    ring.push(event);
  }
  // Visits every pending event once: those due in this block of n samples
  // go to emit in the order they arrived; the rest move n samples closer.
  template <typename Emit>
  void emitDue(int n, Emit&& emit) {
    const std::int32_t pending = ring.size();
    Event event{};
    for (std::int32_t i = 0; i < pending && ring.pop(event); ++i) {
      if (event.time < n) {
        emit(event);
      } else {
        event.time -= n;
        ring.push(event);
      }
    }
  }
  void clear() { ring.drain(); }
  std::int32_t size() const { return ring.size(); }

 private:
  Core::SpscFifo<Event> ring;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
