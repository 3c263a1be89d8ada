/*
 * Tracks which notes are held, in the order they were pressed, and the velocity of the last newly
 * pressed one.
 */
#include "music_dsp/instruments/midi_keyboard_state.h"

#include <algorithm>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {

void MidiKeyboardState::noteOn(int note, float velocity) {
  // Keeps the list free of duplicates, so noteOff is done after erasing one entry. A repeat also
  // leaves lastVelocity as it was.
  if (isNoteHeld(note)) return;
  heldNotes.push_back(note);
  lastVelocity = velocity;
}

void MidiKeyboardState::processMidiEvent(const Core::MidiEvent& event) {
  switch (event.type) {
    case 0x90:
      // Data bytes 0 to 127 map to 0 to 1, so 64 gives about 0.504.
      noteOn(event.data1, static_cast<float>(static_cast<double>(event.data2) / 127.0));
      break;
    case 0x80:
      noteOff(event.data1);
      break;
    case 0xB0:
      if (event.data1 == 123 || event.data1 == 120) allNotesOff();
      break;
    default:
      break;
  }
}

void MidiKeyboardState::noteOff(int note) {
  const auto found = std::find(heldNotes.begin(), heldNotes.end(), note);
  if (found != heldNotes.end()) heldNotes.erase(found);
}

bool MidiKeyboardState::isNoteHeld(int note) const {
  return std::find(heldNotes.begin(), heldNotes.end(), note) != heldNotes.end();
}

}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
