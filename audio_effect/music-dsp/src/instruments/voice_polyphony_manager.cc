/*
 * Turns key events into calls on a list of voices owned elsewhere. A note-on updates the keyboard
 * state and then goes through playNote, which picks the mono, legato or poly strategy; a note-off
 * in the two single-note modes can lead back into playNote to sound a key still held. The voices
 * carry the state that choices rest on, namely their own state and age, so nothing about running
 * notes is stored here.
 */
#include "music_dsp/instruments/voice_polyphony_manager.h"

#include <algorithm>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace {

// The first voice in the state, replaced only by a later one that is
// strictly older; null when no voice is in it.
IVoice* findOldestVoiceInState(const VoiceList& voices, VoiceState state) {
  IVoice* oldest = nullptr;
  for (IVoice* voice : voices) {
    if (voice->getState() != state) continue;
    if (oldest == nullptr || voice->getAgeInSamples() > oldest->getAgeInSamples()) oldest = voice;
  }
  return oldest;
}

// Null only for an empty list.
IVoice* chooseVoice(const VoiceList& voices) {
  // The order of preference is the least audible loss first: a free voice, then one already fading
  // after a steal, then one whose key is up, and last a playing one. Within a group the oldest
  // goes first.
  for (IVoice* voice : voices) {
    if (voice->getState() == VoiceState::Free) return voice;
  }
  if (IVoice* stolen = findOldestVoiceInState(voices, VoiceState::Stolen)) return stolen;
  if (IVoice* released = findOldestVoiceInState(voices, VoiceState::Released)) return released;
  IVoice* oldest = nullptr;
  for (IVoice* voice : voices) {
    if (oldest == nullptr || voice->getAgeInSamples() > oldest->getAgeInSamples()) oldest = voice;
  }
  return oldest;
}

}  // namespace

void VoicePolyphonyManager::noteOn(VoiceList& voices, IMidiKeyboardState& keyboard, int note,
                                   float velocity) {
  // A key pressed again without a note-off is released first, so its old voice gets an end and the
  // keyboard does not hold the key twice.
  if (keyboard.isNoteHeld(note)) noteOff(voices, keyboard, note);
  keyboard.noteOn(note, velocity);
  playNote(voices, note, velocity);
}

void VoicePolyphonyManager::playNote(VoiceList& voices, int note, float velocity) {
  // This guard is what lets startPoly use the result of chooseVoice without a null check.
  if (voices.empty()) return;
  switch (voicingMode) {
    case VoicingMode::Mono: startMono(voices, note, velocity); break;
    case VoicingMode::Legato: startLegato(voices, note, velocity); break;
    default: startPoly(voices, note, velocity); break;
  }
}

void VoicePolyphonyManager::startMono(VoiceList& voices, int note, float velocity) {
  // The choice is made before any voice is stolen. Were the others stolen first, a playing voice
  // could be picked as a Stolen one even though a released one was there.
  IVoice* chosen = chooseVoice(voices);
  for (IVoice* voice : voices) {
    if (voice == chosen) {
      voice->startNote(note, velocity);
    } else if (!voice->isFree()) {
      voice->steal();
    }
  }
}

// Only a voice in state Playing can be retuned. After its key is up the voice is Released, so the
// next note starts afresh through startMono.
void VoicePolyphonyManager::startLegato(VoiceList& voices, int note, float velocity) {
  const auto playing = std::count_if(voices.begin(), voices.end(), [](IVoice* voice) {
    return voice->getState() == VoiceState::Playing;
  });
  const auto first = std::find_if(voices.begin(), voices.end(), [](IVoice* voice) {
    return voice->getState() == VoiceState::Playing;
  });
  if (playing != 1 || first == voices.end()) {
    startMono(voices, note, velocity);
    return;
  }
  for (IVoice* voice : voices) {
    if (voice == *first) {
      voice->setNote(note);
      voice->setVelocity(velocity);
    } else if (!voice->isFree()) {
      voice->steal();
    }
  }
}

// The new note starts before the count, so it is included. Voices already stolen are left out
// because they are fading, and may briefly sound on top of the polyphony.
void VoicePolyphonyManager::startPoly(VoiceList& voices, int note, float velocity) {
  chooseVoice(voices)->startNote(note, velocity);
  const auto sounding = std::count_if(voices.begin(), voices.end(), [](IVoice* voice) {
    return voice->getState() == VoiceState::Playing || voice->getState() == VoiceState::Released;
  });
  // With nine voices sounding and a polyphony of 6, three are stolen in turn. Each steal takes the
  // voice out of both searched states, so the next pass finds another one; released voices go
  // before playing ones.
  for (auto excess = std::max<std::int64_t>(0, sounding - polyphony); excess > 0; --excess) {
    IVoice* victim = findOldestVoiceInState(voices, VoiceState::Released);
    if (victim == nullptr) victim = findOldestVoiceInState(voices, VoiceState::Playing);
    if (victim != nullptr) victim->steal();
  }
}

void VoicePolyphonyManager::noteOff(VoiceList& voices, IMidiKeyboardState& keyboard, int note) {
  // Without this check, a stray note-off in mono or legato mode would sound the last held key
  // again.
  if (!keyboard.isNoteHeld(note)) return;
  keyboard.noteOff(note);
  // Last-note priority: the newest key still held sounds again, at the
  // velocity of the newest note-on.
  if (voicingMode != VoicingMode::Poly && keyboard.getNumberOfHeldNotes() > 0) {
    playNote(voices, keyboard.getLastNote(), keyboard.getLastVelocity());
    return;
  }
  for (IVoice* voice : voices) {
    if (!voice->isFree() && voice->getNote() == note) voice->release();
  }
}

void VoicePolyphonyManager::allNotesOff(VoiceList& voices, IMidiKeyboardState& keyboard,
                                        bool immediately) {
  // The voices are addressed directly instead of through noteOff, whose fallback would start the
  // remaining held keys one after another.
  keyboard.allNotesOff();
  for (IVoice* voice : voices) {
    if (voice->isFree()) continue;
    if (immediately) {
      voice->steal();
    } else {
      voice->release();
    }
  }
}

void VoicePolyphonyManager::setSustainPedal(VoiceList& voices, float value) {
  for (IVoice* voice : voices) voice->setSustainPedal(value);
}

std::unique_ptr<IVoicePolyphonyManager> makeVoicePolyphonyManager() {
  return std::make_unique<VoicePolyphonyManager>();
}

}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
