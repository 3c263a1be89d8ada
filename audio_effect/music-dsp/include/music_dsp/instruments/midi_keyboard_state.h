// Which keys are held, oldest press first, and the velocity of the last
// press that added a key: what mono and legato voicing fall back on.
#pragma once

#include <cstdint>
#include <utility>

#include "music_dsp/core/fixed_capacity_vector.h"
#include "music_dsp/core/midi_event.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {

class IMidiKeyboardState {
 public:
  virtual ~IMidiKeyboardState() = default;
  // Velocity 0..1. A key already held changes nothing.
  virtual void noteOn(int note, float velocity) = 0;
  // Note on (velocity 0 included) presses, note off releases, controllers
  // 120 and 123 release every key; other events are ignored.
  virtual void processMidiEvent(const Core::MidiEvent& event) = 0;
  virtual void noteOff(int note) = 0;
  // Keeps the last velocity.
  virtual void allNotesOff() = 0;
  virtual bool isNoteHeld(int note) const = 0;
  virtual int getNumberOfHeldNotes() const = 0;
  // The most recently pressed key still held; -1 when none is.
  virtual int getLastNote() const = 0;
  virtual float getLastVelocity() const = 0;
};

class MidiKeyboardState : public IMidiKeyboardState {
 public:
  static constexpr std::size_t kCapacity = 128;

  MidiKeyboardState() : heldNotes(kCapacity) {}

  void noteOn(int note, float velocity) override;
  void processMidiEvent(const Core::MidiEvent& event) override;
  void noteOff(int note) override;
  void allNotesOff() override { heldNotes.clear(); }
  bool isNoteHeld(int note) const override;
  int getNumberOfHeldNotes() const override { return static_cast<int>(heldNotes.size()); }
  int getLastNote() const override { return heldNotes.empty() ? -1 : heldNotes.back(); }
  float getLastVelocity() const override { return lastVelocity; }

  // Oldest key first.
  std::pair<Core::FixedCapacityVector<std::int32_t>::const_iterator,
            Core::FixedCapacityVector<std::int32_t>::const_iterator>
  heldNotesRange() const {
    return {heldNotes.begin(), heldNotes.end()};
  }

 private:
  Core::FixedCapacityVector<std::int32_t> heldNotes;
  float lastVelocity = 0.0f;
};

}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
