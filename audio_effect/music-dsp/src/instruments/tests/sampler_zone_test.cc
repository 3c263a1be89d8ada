/*
 * Checks how a note and velocity select a zone, and that a sample collection built from the same
 * zones selects the sample at the same index. One table of cases drives both searches, so the two
 * cannot drift apart unnoticed.
 */
#include "music_dsp/instruments/sampler_zone.h"

#include "music_dsp/instruments/sampler_settings.h"

#include <vector>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {
namespace {

TEST(SamplerZoneArray, EmptyArrayFindsNothing) {
  const SamplerZoneArray zones;
  EXPECT_EQ(zones.getNumZones(), 0);
  EXPECT_EQ(zones.begin(), zones.end());
  EXPECT_EQ(zones.findZone(60, 0.5f), nullptr);
}

// The sampler's voices pick their sample through the same search, so the
// table holds for a sample collection of these zones too.
TEST(SamplerZoneArray, NoteRangeClosedVelocityRangeOpenBelow) {
  // Zones 0 and 1 meet at velocity 0.5, which belongs to the lower one; velocity 0 belongs to
  // none. Where zones overlap the first match wins: note 61 at 0.2 fits zones 0 and 2 and gives 0.
  const SamplerZoneArray zones({{0, 63, 0.0f, 0.5f}, {0, 63, 0.5f, 1.0f}, {60, 72, 0.0f, 1.0f}});
  EXPECT_EQ(zones.getNumZones(), 3);
  SampleCollection samples;
  for (const SamplerZone& zone : zones) {
    SamplerSampleSettings sample;
    sample.zone = zone;
    samples.push_back(sample);
  }
  struct Case {
    int note;
    float velocity;
    int zone;  // -1: none
  };
  const std::vector<Case> cases = {
      {10, 0.0f, -1}, {10, 1e-6f, 0}, {10, 0.5f, 0},  {10, 0.51f, 1},
      {10, 1.0f, 1},  {63, 0.7f, 1},  {64, 0.7f, 2},  {72, 0.7f, 2},
      {73, 0.7f, -1}, {61, 0.2f, 0},  {-1, 0.2f, -1}, {64, 1.01f, -1},
  };
  for (const Case& c : cases) {
    const SamplerZone* found = zones.findZone(c.note, c.velocity);
    // The search returns a pointer into the array, so its distance from begin is the index.
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - zones.begin()), c.zone)
        << c.note << " " << c.velocity;
    const SamplerSampleSettings* sample = samples.findSample(c.note, c.velocity);
    EXPECT_EQ(sample == nullptr ? -1 : static_cast<int>(sample - samples.begin()), c.zone)
        << c.note << " " << c.velocity;
  }
}

}  // namespace
}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
