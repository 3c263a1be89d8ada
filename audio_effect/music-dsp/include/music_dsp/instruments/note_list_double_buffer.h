// Publishes the sequencer's note list from the audio thread to other threads:
// the writer never blocks, a reader always gets one whole published list.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "music_dsp/core/fixed_capacity_vector.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace MidiSequencer {

template <typename T>
class NoteListDoubleBuffer {
 public:
  using List = Core::FixedCapacityVector<T>;

  explicit NoteListDoubleBuffer(std::size_t capacity) : buffers{List(capacity), List(capacity)} {}
  NoteListDoubleBuffer(const NoteListDoubleBuffer&) = delete;
  NoteListDoubleBuffer& operator=(const NoteListDoubleBuffer&) = delete;

  // One writer thread. Copies the list into the side the writer owns and
  // marks it as waiting for readers; allocates nothing.
  template <typename Source>
  void publish(const Source& source) {
    const std::uint32_t index = state.fetch_or(kWriting) & kIndex;
    List& target = buffers[index];
    target.clear();
    for (const auto& element : source) target.push_back(element);
    state.store(index | kFresh);
  }

  // Any thread; readers take turns. Spins only while a publish is running.
  List read() const {
    std::lock_guard<std::mutex> lock(readerMutex);
    std::uint32_t old = state.load();
    std::uint32_t side = (old & kIndex) ^ 1u;
    while (old & kFresh) {
      // The swap may only happen between two publishes: expect the state
      // without the writing bit, and hand the writer the other side.
      std::uint32_t expected = old & ~kWriting;
      if (state.compare_exchange_weak(expected, (~old) & kIndex)) {
        side = old & kIndex;
        break;
      }
      old = state.load();
      side = (old & kIndex) ^ 1u;
    }
    return buffers[side];
  }

 private:
  static constexpr std::uint32_t kIndex = 1;
  static constexpr std::uint32_t kWriting = 2;
  static constexpr std::uint32_t kFresh = 4;

  List buffers[2];
  // Bit 0: the side the writer fills; bit 1: a publish is running; bit 2: a
  // freshly written side waits for readers.
  mutable std::atomic<std::uint32_t> state{0};
  mutable std::mutex readerMutex;
};

}  // namespace MidiSequencer
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
