// The MIDI notes currently held, in order of arrival, in storage taken once:
// note calls on the audio thread never allocate.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "music_dsp/core/fixed_capacity_vector.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

class HeldNoteList {
 public:
  static constexpr std::size_t kCapacity = 128;

  HeldNoteList() : notes(kCapacity) {}
  // Each note in order through noteOn.
  HeldNoteList(std::initializer_list<std::int32_t> held);

  // False, changing nothing, for a note already held. A note beyond the
  // capacity is dropped, still answering true.
  bool noteOn(std::int32_t note);
  // False when the note is not held; else removes it, keeping the order of
  // the others.
  bool noteOff(std::int32_t note);
  void clear() { notes.clear(); }
  bool isEmpty() const { return notes.empty(); }
  std::size_t size() const { return notes.size(); }

  // The held note nearest to x (the first of equally near ones), or x when
  // none is held.
  float nearest(float x) const;

 private:
  Core::FixedCapacityVector<std::int32_t> notes;
};

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
