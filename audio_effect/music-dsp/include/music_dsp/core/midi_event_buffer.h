// The MIDI events of a block or a clip, kept in event order in storage made at
// construction.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "music_dsp/core/fixed_capacity_vector.h"
#include "music_dsp/core/midi_event.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

class MidiEventBuffer : public FixedCapacityVector<MidiEvent> {
 public:
  // The capacity of a block's buffer.
  static constexpr std::size_t kBlockCapacity = 512;

  explicit MidiEventBuffer(std::size_t capacity) : FixedCapacityVector<MidiEvent>(capacity) {}
  // Inserts each event in list order with addEvent.
  MidiEventBuffer(std::size_t capacity, const std::vector<MidiEvent>& events);

  // Inserts in event order, in front of stored events equal to it. False
  // when the buffer was full: the event that then orders last (possibly the
  // new one) is dropped.
  bool addEvent(const MidiEvent& event);
  // Appends without ordering, growing the storage when full. Allocates:
  // loading code that delivers events in order only.
  bool appendEventGrowing(const MidiEvent& event);

  // The events of [start, end). A note off belongs to the range when
  // start < time <= end, every other event when start <= time < end, so a
  // note that ends exactly at a boundary is released in the earlier range.
  std::pair<const_iterator, const_iterator> getEventsInRange(double start, double end) const;
};

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
