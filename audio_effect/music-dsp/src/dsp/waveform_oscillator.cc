/*
 * Plays a waveform by stepping a phase, held in cycles, through a table picked from a shared
 * collection. Changes of frequency or waveform reselect the table, so getNextSample() only reads
 * and advances. The shared pointer keeps alive the tables that currentTable points into.
 */
#include "music_dsp/dsp/waveform_oscillator.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr int kPwm = 3;

}  // namespace

WaveformOscillator::WaveformOscillator(std::shared_ptr<const WavetableCollection> collection_,
                                       int waveform_)
    : collection(std::move(collection_)), waveform(waveform_) {
  if (!collection) {
    throw std::invalid_argument(
        "WaveformOscillator can't be constructed with a nullptr WavetableCollection!");
  }
  updateIncrement();
  selectTable();
}

void WaveformOscillator::setSampleRate(double hz) {
  sampleRate = hz;
  updateIncrement();
  selectTable();
}

void WaveformOscillator::setFrequency(float hz) {
  if (hz == frequency) return;
  frequency = hz;
  updateIncrement();
  selectTable();
}

void WaveformOscillator::setWaveform(int waveform_) {
  if (waveform_ == waveform) return;
  waveform = waveform_;
  selectTable();
}

void WaveformOscillator::setPhaseOffset(float radians) {
  // Stored as a fraction of a cycle to match phase, so pi becomes 0.5.
  phaseOffset = clampValue(radians, 0.0f, kTwoPi) / kTwoPi;
}

void WaveformOscillator::updateIncrement() {
  phaseIncrement = static_cast<float>(static_cast<double>(frequency) / sampleRate);
}

void WaveformOscillator::selectTable() {
  // Unknown codes have no table set: keep reading the one selected before.
  const WavetableSet* set = collection->getTables(waveform == kPwm ? 1 : waveform);
  if (set == nullptr) return;
  currentTable = findWavetableItem(*set, frequency);
}

float WaveformOscillator::getNextSample() {
  const double p = static_cast<double>(phaseOffset) + phase;
  float y = 0.0f;
  if (currentTable != nullptr) {
    y = readTable(currentTable->table, p);
    if (waveform == kPwm) {
      // Subtracting a shifted sawtooth leaves two levels, and the constant centres them. With
      // pulseWidth 0.25 the difference is -0.5 or 1.5, and adding -0.5 gives -1 or 1.
      y = y - readTable(currentTable->table, p + pulseWidth) + (2.0f * pulseWidth - 1.0f);
    }
  }
  const double q = static_cast<double>(phase) + phaseIncrement;
  // A non-finite increment (a NaN frequency) must not leave the phase
  // poisoned once the frequency is sane again.
  phase = std::isfinite(q) ? static_cast<float>(q - std::floor(q)) : 0.0f;
  // A double just below 1 can round up to 1.0f in the cast.
  if (phase >= 1.0f) phase = 0.0f;
  return y;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
