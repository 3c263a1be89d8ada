#include "music_dsp/instruments/pitch/correction/correction_target.h"

#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

float snapToScale(float pitch, float root, std::int32_t mask) {
  const float octave = std::floor((pitch - root) / 12.0f) * 12.0f;
  const float f = pitch - root - octave;  // 0 <= f < 12
  float best = -9999.0f;
  bool found = false;
  for (int i = 0; i < 12; ++i) {
    if ((mask & (1 << i)) == 0) continue;
    // The neighbouring octaves' copies let a pitch near the octave's edge
    // snap across it.
    for (const float c : {static_cast<float>(i), i + 12.0f, i - 12.0f}) {
      if (std::fabs(best - f) > std::fabs(f - c)) {
        best = c;
        found = true;
      }
    }
  }
  // Without a scale note the sentinel would become a correction of some
  // arbitrary interval once folded; no note means no correction.
  if (!found) return pitch;
  return best + root + octave;
}

float foldToHalfOctave(float d) {
  // Keeps the loops short for an absurd interval; within the range the
  // steps below are exact.
  if (std::fabs(d) > 1.0e6f) d = std::fmod(d, 12.0f);
  while (static_cast<double>(d) < -6.0) d += 12.0f;
  while (static_cast<double>(d) > 6.0) d -= 12.0f;
  return d;
}

float correctionTarget(float pitch, const CorrectionSettings& settings, const HeldNoteList& notes) {
  switch (settings.mode) {
    case kCorrectAuto:
      if (!notes.isEmpty()) return notes.nearest(pitch);
      return snapToScale(pitch, static_cast<float>(settings.root), settings.scaleMask);
    case kCorrectToScale:
      return snapToScale(pitch, static_cast<float>(settings.root), settings.scaleMask);
    case kCorrectToMidi:
      return notes.nearest(pitch);
    default:
      return pitch;
  }
}

float correctionRatio(float pitch, const CorrectionSettings& settings, const HeldNoteList& notes) {
  return std::pow(kSemitoneRatio, foldToHalfOctave(correctionTarget(pitch, settings, notes) - pitch));
}

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
