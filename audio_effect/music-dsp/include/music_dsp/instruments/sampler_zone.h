// Which notes and velocities a sample answers, and the zone array of a
// sampler layer that picks the zone for a note.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

struct SamplerZone {
  // Both note bounds inclusive.
  std::int32_t midi_note_lower = 0;
  std::int32_t midi_note_upper = 127;
  // Normalised (velocity / 127): the lower bound exclusive, the upper
  // inclusive, so zones split at v give v to the lower one.
  float velocity_lower = 0.0f;
  float velocity_upper = 1.0f;
};

// The zones in description order; filled when the layer is built and not
// changed while voices play.
class SamplerZoneArray {
 public:
  SamplerZoneArray() = default;
  explicit SamplerZoneArray(std::vector<SamplerZone> zones) : zones(std::move(zones)) {}

  void push_back(const SamplerZone& zone) { zones.push_back(zone); }
  std::int64_t getNumZones() const { return static_cast<std::int64_t>(zones.size()); }
  const SamplerZone* begin() const { return zones.data(); }
  const SamplerZone* end() const { return zones.data() + zones.size(); }

  // The first zone holding the note and the velocity; null when none does.
  const SamplerZone* findZone(std::int32_t note, float velocity) const;

 private:
  std::vector<SamplerZone> zones;
};

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
