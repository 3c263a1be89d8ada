// The voice an instrument's allocator drives: its life cycle states, the
// voicing modes, and the operations the allocator calls.
#pragma once

#include <cstdint>
#include <string>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {

enum class VoiceState : std::int32_t { Playing = 0, Released = 1, Stolen = 2, Free = 3 };

enum class VoicingMode : std::int32_t { Mono = 0, Legato = 1, Poly = 2 };

class IVoice {
 public:
  virtual ~IVoice() = default;
  // Silent at once: Free, age 0.
  virtual void reset() = 0;
  virtual bool isFree() const = 0;
  virtual VoiceState getState() const = 0;
  // Resets, then plays the note at velocity 0..1.
  virtual void startNote(int note, float velocity) = 0;
  // Released unless Stolen.
  virtual void release() = 0;
  // Stolen and fading out fast, unless already Stolen.
  virtual void steal() = 0;
  // Legato: another note without a restart.
  virtual void setNote(int note) = 0;
  virtual void setVelocity(float velocity) = 0;
  virtual int getNote() const = 0;
  // Samples rendered since the last startNote.
  virtual int getAgeInSamples() const = 0;
  // 0..1; envelopes hold while it is at least 0.5.
  virtual void setSustainPedal(float value) = 0;
};

}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
