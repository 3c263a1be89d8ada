/*
 * Looks up the zone that covers a given note and velocity.
 */
#include "music_dsp/instruments/sampler_zone.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

// The first match wins where zones overlap. Velocity excludes the lower bound and includes the
// upper, so with zones 0 to 0.5 and 0.5 to 1, exactly 0.5 falls in the first. The result points
// into zones; null means no match.
const SamplerZone* SamplerZoneArray::findZone(std::int32_t note, float velocity) const {
  for (const SamplerZone& zone : zones) {
    if (note >= zone.midi_note_lower && note <= zone.midi_note_upper &&
        velocity > zone.velocity_lower && velocity <= zone.velocity_upper) {
      return &zone;
    }
  }
  return nullptr;
}

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
