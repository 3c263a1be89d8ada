// Chooses the note a detected pitch is corrected towards (the nearest note of
// a scale, or the nearest held MIDI note) and the transposition ratio that
// reaches it within half an octave.
#pragma once

#include <cstdint>

#include "music_dsp/instruments/pitch/correction/held_note_list.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

// The positions of the processor's "Mode" choices; any other value corrects
// nothing, as Bypass does.
enum PitchCorrectionMode : std::int32_t {
  kCorrectToScale = 0,
  kCorrectToMidi = 1,
  kCorrectionBypass = 2,
  kCorrectAuto = 3,  // the held notes while any is held, else the scale
};

// Pitch-class masks, bit k standing for k semitones above the root.
constexpr std::int32_t kMajorScaleMask = 2741;
constexpr std::int32_t kMinorScaleMask = 1453;
constexpr std::int32_t kChromaticScaleMask = 4095;
constexpr std::int32_t kPentatonicScaleMask = 661;

// 1.0594631, the float nearest to 2^(1/12).
constexpr float kSemitoneRatio = 1.0594631f;

struct CorrectionSettings {
  std::int32_t mode = kCorrectAuto;
  std::int32_t root = 0;  // pitch class of the scale's first degree, 0 = C
  std::int32_t scaleMask = kChromaticScaleMask;
};

// The scale note (root + bit + 12 k for the set bits of the mask's low 12
// bits) nearest to `pitch`; a tie keeps the lower degree. A mask without any
// of those bits has no note, and answers the pitch itself (no correction).
float snapToScale(float pitch, float root, std::int32_t mask);
// d moved by whole octaves into [-6, 6]; -6 and 6 stay. NaN stays NaN.
float foldToHalfOctave(float d);
// The note the settings and the held notes choose for the pitch.
float correctionTarget(float pitch, const CorrectionSettings& settings, const HeldNoteList& notes);
// kSemitoneRatio ^ foldToHalfOctave(target - pitch): above 1 raises the
// pitch, and never by more than six semitones either way.
float correctionRatio(float pitch, const CorrectionSettings& settings, const HeldNoteList& notes);

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
