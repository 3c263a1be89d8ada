/*
 * Keeps the set of held notes and finds the one closest to a pitch; since noteOn refuses
 * duplicates, noteOff can stop at its first match.
 */
#include "music_dsp/instruments/pitch/correction/held_note_list.h"

#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

HeldNoteList::HeldNoteList(std::initializer_list<std::int32_t> held) : HeldNoteList() {
  for (const std::int32_t note : held) noteOn(note);
}

bool HeldNoteList::noteOn(std::int32_t note) {
  for (const std::int32_t held : notes) {
    if (held == note) return false;
  }
  notes.push_back(note);  // a full list drops the note
  return true;
}

bool HeldNoteList::noteOff(std::int32_t note) {
  for (auto it = notes.begin(); it != notes.end(); ++it) {
    if (*it == note) {
      notes.erase(it);
      return true;
    }
  }
  return false;
}

// Starting from x itself makes an empty list return x, which a caller sees as no correction. The
// strict comparison gives a tie to the earlier entry: with 60 then 61 stored, 60.5 returns 60.
float HeldNoteList::nearest(float x) const {
  float best = x;
  float distance = INFINITY;
  for (const std::int32_t held : notes) {
    const float d = std::fabs(static_cast<float>(held) - x);
    if (d < distance) {
      distance = d;
      best = static_cast<float>(held);
    }
  }
  return best;
}

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
