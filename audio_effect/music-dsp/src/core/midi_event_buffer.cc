#include "music_dsp/core/midi_event_buffer.h"

#include <algorithm>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

bool isAtOrAfter(const MidiEvent& event, double position) {
  return event.type == 0x80 ? event.time > position : event.time >= position;
}

}  // namespace

MidiEventBuffer::MidiEventBuffer(std::size_t capacity, const std::vector<MidiEvent>& events)
    : FixedCapacityVector<MidiEvent>(capacity) {
  for (const auto& event : events) addEvent(event);
}

bool MidiEventBuffer::addEvent(const MidiEvent& event) {
  // Scanning from the back makes appending in time order one comparison.
  auto position = end();
  while (position != begin() && !(*(position - 1) < event)) --position;
  // Shift the later events one place back by passing the event in hand along;
  // what is left in hand is the former last event, which a full buffer drops.
  MidiEvent inHand = event;
  for (auto it = position; it != end(); ++it) std::swap(*it, inHand);
  return push_back(inHand);
}

bool MidiEventBuffer::appendEventGrowing(const MidiEvent& event) {
  if (full()) growCapacity();
  return push_back(event);
}

std::pair<MidiEventBuffer::const_iterator, MidiEventBuffer::const_iterator>
MidiEventBuffer::getEventsInRange(double start, double end) const {
  const auto first = std::find_if(begin(), this->end(),
                                  [start](const MidiEvent& e) { return isAtOrAfter(e, start); });
  auto last =
      std::find_if(begin(), this->end(), [end](const MidiEvent& e) { return isAtOrAfter(e, end); });
  // A reversed range (end before start) is empty rather than an iterator pair
  // that walks off the buffer.
  if (last < first) last = first;
  return {first, last};
}

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
