// Produces single-cycle lookup tables of the layer's waveforms: the additive
// sine, sawtooth and triangle generators, band-limited table sets (fewer
// harmonics in higher bands, so an oscillator does not alias) and the
// interpolating table read that oscillators and LFOs share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quillmar {
namespace MusicDSP {

enum class WaveformType : std::int32_t { Sine = 0, Sawtooth = 1, Triangle = 2, PWM = 3, Noise = 4 };

// Any value outside Sine .. PWM is "Noise".
std::string waveformTypeToString(WaveformType type);
// An unknown text is Noise.
WaveformType waveformTypeFromString(const std::string& text);

namespace DSP {

// Maps a phase in radians (0 .. 2 pi) to a sample.
using WaveformGenerator = std::function<float(float)>;

// A table used for fundamentals below its upper frequency.
struct WavetableItem {
  std::vector<float> table;
  float upperFrequency = 0.0f;
};

// Ordered by rising upper frequency.
using WavetableSet = std::vector<WavetableItem>;

// Sine ignores the harmonic count; Sawtooth sums harmonics 1 .. N, Triangle
// the odd ones up to N. Throws std::runtime_error for PWM, Noise and
// anything else.
WaveformGenerator createWaveformGenerator(WaveformType type, int numHarmonics);
// Sample i taken at phase 2 pi i / length. Throws std::runtime_error for a
// length below 1.
std::vector<float> generateWaveform(int length, const WaveformGenerator& generator);
// One sine table for Sine; otherwise one table per band of 1/bandsPerOctave
// octave from lowestHz up to highestHz, all of one length. Empty when
// highestHz <= lowestHz.
WavetableSet buildWavetableSet(WaveformType type, float lowestHz, float highestHz,
                               float bandsPerOctave);
// The first item whose upper frequency is above f, else the last; null for
// an empty set.
const WavetableItem* findWavetableItem(const WavetableSet& set, float frequency);
// The last item's upper frequency, 0 for an empty set.
float highestWavetableFrequency(const WavetableSet& set);
// Linear interpolation at a normalised phase wrapped to [0, 1) (negative
// phases too); the last entry's neighbour is entry 0. A non-finite phase
// reads entry 0.
float readTable(const std::vector<float>& table, double phase);

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
