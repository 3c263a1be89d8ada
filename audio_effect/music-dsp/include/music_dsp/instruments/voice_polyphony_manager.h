// Decides which voice of an instrument's fixed pool plays each new note,
// which voices are stolen, and which a key release reaches: mono and legato
// fall back to the last key still held, poly steals beyond its polyphony.
#pragma once

#include <memory>

#include "music_dsp/core/fixed_capacity_vector.h"
#include "music_dsp/instruments/midi_keyboard_state.h"
#include "music_dsp/instruments/voice.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {

// Non-owning, in a fixed order: "first" means first in this list.
using VoiceList = Core::FixedCapacityVector<IVoice*>;

class IVoicePolyphonyManager {
 public:
  virtual ~IVoicePolyphonyManager() = default;
  virtual void setPolyphony(int polyphony) = 0;
  virtual void setVoicingMode(VoicingMode mode) = 0;
  // A key already held is released and pressed again. An empty list plays
  // nothing.
  virtual void noteOn(VoiceList& voices, IMidiKeyboardState& keyboard, int note,
                      float velocity) = 0;
  // A key that is not held changes nothing.
  virtual void noteOff(VoiceList& voices, IMidiKeyboardState& keyboard, int note) = 0;
  // Empties the keyboard; busy voices are stolen when immediately, else
  // released.
  virtual void allNotesOff(VoiceList& voices, IMidiKeyboardState& keyboard, bool immediately) = 0;
  // Reaches every voice, free or not.
  virtual void setSustainPedal(VoiceList& voices, float value) = 0;
};

class VoicePolyphonyManager : public IVoicePolyphonyManager {
 public:
  void setPolyphony(int polyphony_) override { polyphony = polyphony_; }
  void setVoicingMode(VoicingMode mode) override { voicingMode = mode; }
  void noteOn(VoiceList& voices, IMidiKeyboardState& keyboard, int note, float velocity) override;
  void noteOff(VoiceList& voices, IMidiKeyboardState& keyboard, int note) override;
  void allNotesOff(VoiceList& voices, IMidiKeyboardState& keyboard, bool immediately) override;
  void setSustainPedal(VoiceList& voices, float value) override;

  VoicingMode getVoicingMode() const { return voicingMode; }
  int getPolyphony() const { return polyphony; }

 private:
  void playNote(VoiceList& voices, int note, float velocity);
  void startMono(VoiceList& voices, int note, float velocity);
  void startLegato(VoiceList& voices, int note, float velocity);
  void startPoly(VoiceList& voices, int note, float velocity);

  VoicingMode voicingMode = VoicingMode::Mono;
  int polyphony = 1;
};

std::unique_ptr<IVoicePolyphonyManager> makeVoicePolyphonyManager();

}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
