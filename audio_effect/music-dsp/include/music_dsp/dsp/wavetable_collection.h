// Produces the band-limited single-cycle tables of one instrument: a sine
// table and sawtooth and triangle table sets, built once and shared, read
// only, by every oscillator of the instrument.
#pragma once

#include "music_dsp/dsp/waveform_generation.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class WavetableCollection {
 public:
  // Bands of 1/bandsPerOctave octave from lowestHz up to highestHz.
  WavetableCollection(float lowestHz, float highestHz, float bandsPerOctave);
  WavetableCollection(const WavetableCollection&) = delete;
  WavetableCollection& operator=(const WavetableCollection&) = delete;

  // The set of waveform 0 (Sine), 1 (Sawtooth) or 2 (Triangle); null for
  // any other value.
  const WavetableSet* getTables(int waveform) const;
  float getMaxFrequency() const { return maxFrequency; }

 private:
  const float maxFrequency;
  const WavetableSet sineTables;
  const WavetableSet sawtoothTables;
  const WavetableSet triangleTables;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
