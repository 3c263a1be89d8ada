/*
 * Builds the sine, sawtooth and triangle table sets once at construction and hands them out by
 * numeric code.
 */
#include "music_dsp/dsp/wavetable_collection.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

WavetableCollection::WavetableCollection(float lowestHz, float highestHz, float bandsPerOctave)
    : maxFrequency(highestHz),
      sineTables(buildWavetableSet(WaveformType::Sine, lowestHz, highestHz, bandsPerOctave)),
      sawtoothTables(buildWavetableSet(WaveformType::Sawtooth, lowestHz, highestHz, bandsPerOctave)),
      triangleTables(buildWavetableSet(WaveformType::Triangle, lowestHz, highestHz, bandsPerOctave)) {}

// The pointers refer to members and last as long as the collection. Other codes, 3 for PWM among
// them, return nullptr, which the oscillator checks for.
const WavetableSet* WavetableCollection::getTables(int waveform) const {
  switch (waveform) {
    case 0:
      return &sineTables;
    case 1:
      return &sawtoothTables;
    case 2:
      return &triangleTables;
    default:
      return nullptr;
  }
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
