/*
 * Produces a low-frequency waveform from precomputed single-cycle tables and a phase in cycles.
 * next returns the value at the current phase and then advances it, while setters that affect the
 * shape refresh the output at once. With tempo sync on, the rate comes from the tempo and the
 * phase from the song position.
 */
#include "music_dsp/dsp/lfo.h"

#include <cmath>

#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr double kTwoPi = 6.283185307179586;

std::vector<float> makeTable(int n, float (*f)(double)) {
  // A size below 1 still yields one entry, so the table is never empty.
  std::vector<float> table(static_cast<std::size_t>(n > 0 ? n : 1));
  const double size = static_cast<double>(table.size());
  for (std::size_t k = 0; k < table.size(); ++k) table[k] = f(kTwoPi * k / size);
  return table;
}

float sineAt(double x) { return static_cast<float>(std::sin(x)); }

// Rises from 0 towards 1 in the first half cycle, drops to -1 at pi and climbs back to 0.
float sawtoothAt(double x) {
  const double a = x / 3.141592653589793;
  return static_cast<float>(a < 1.0 ? a : a - 2.0);
}

float triangleAt(double x) {
  const double t = x / kTwoPi;
  if (t < 0.25) return static_cast<float>(4.0 * t);
  if (t < 0.75) return static_cast<float>(2.0 - 4.0 * t);
  return static_cast<float>(4.0 * t - 4.0);
}

}  // namespace

LFO::LFO(int tableSize, WaveformType waveform_)
    : sineTable(makeTable(tableSize, sineAt)),
      sawtoothTable(makeTable(tableSize, sawtoothAt)),
      triangleTable(makeTable(tableSize, triangleAt)),
      waveform(waveform_) {
  refreshOutput();
}

void LFO::setSampleRate(double fs) {
  // The rate is a divisor in updateIncrement, so zero, negative and non-finite values leave the
  // old one in place.
  if (!(fs > 0.0) || !std::isfinite(fs)) return;
  sampleRate = fs;
  updateIncrement();
}

void LFO::setWaveform(WaveformType type) {
  waveform = type;
  refreshOutput();
}

void LFO::setRateHz(float hz) {
  if (hz == rateHz || !std::isfinite(hz)) return;
  // With tempo sync on, updateIncrement immediately replaces this with the tempo's rate.
  rateHz = hz;
  updateIncrement();
}

void LFO::setPhaseOffset(float offset) {
  if (std::isnan(offset)) return;
  phaseOffset = clampValue(offset, 0.0f, 1.0f);
  refreshOutput();
}

void LFO::setPulseWidth(float width) {
  if (std::isnan(width)) return;
  pulseWidth = clampValue(width, 0.0f, 1.0f);
  refreshOutput();
}

void LFO::setTempoSync(bool sync) {
  if (sync == tempoSync) return;
  tempoSync = sync;
  updateIncrement();
  resynchronise();
}

void LFO::setSyncBeats(double beats) {
  if (beats == syncBeats || !(beats > 0.0) || !std::isfinite(beats)) return;
  syncBeats = beats;
  updateIncrement();
  resynchronise();
}

void LFO::setTempoAndPosition(double bpm, double beats) {
  if (bpm != tempoBpm && bpm > 0.0 && std::isfinite(bpm)) {
    tempoBpm = bpm;
    updateIncrement();
  }
  // An unchanged position does not resynchronise, so the oscillator runs on freely while the
  // transport stands still.
  if (beats != positionBeats && std::isfinite(beats)) {
    positionBeats = beats;
    resynchronise();
  }
}

float LFO::next() {
  refreshOutput();
  const float y = output;
  phase += phaseIncrement;
  // Subtracting the floor also wraps a negative rate: -0.1 becomes 0.9.
  phase -= std::floor(phase);
  return y;
}

void LFO::reset() {
  positionBeats = 0.0;
  phase = 0.0f;
  refreshOutput();
}

void LFO::updateIncrement() {
  // At 120 bpm and 4 beats per cycle this is 0.5 Hz. Once sync is turned off, the last such rate
  // remains.
  if (tempoSync) rateHz = static_cast<float>(tempoBpm / 60.0 / syncBeats);
  phaseIncrement = static_cast<float>(rateHz / sampleRate);
}

void LFO::resynchronise() {
  if (!tempoSync) return;
  // Beat 1 is the start of a cycle. With 4 beats per cycle, position 4 gives phase 0.75, and
  // position 0 gives -0.25, which wraps to 0.75 as well.
  phase = static_cast<float>(std::fmod((positionBeats - 1.0) / syncBeats, 1.0));
  // fmod keeps the sign: a position before beat 1 wraps into [0, 1) too.
  if (phase < 0.0f) phase += 1.0f;
  // A tiny negative phase can round to exactly 1 in the addition above.
  if (phase >= 1.0f) phase = 0.0f;
  refreshOutput();
}

void LFO::refreshOutput() {
  // The sum can exceed 1, and the pulse width below can take it further, so the table read has to
  // cope with positions past one cycle.
  const double p = static_cast<double>(phaseOffset) + phase;
  switch (waveform) {
    case WaveformType::Sine:
      output = readTable(sineTable, p);
      break;
    case WaveformType::Sawtooth:
      output = readTable(sawtoothTable, p);
      break;
    case WaveformType::Triangle:
      output = readTable(triangleTable, p);
      break;
    case WaveformType::PWM:
      // Two sawtooths one pulse width apart differ by 2 - 2w for a fraction w of the cycle and by
      // -2w for the rest. The last term centres this on +1 and -1: for w = 0.25, 1.5 - 0.5 and
      // -0.5 - 0.5.
      output = readTable(sawtoothTable, p) - readTable(sawtoothTable, p + pulseWidth) +
               (2.0f * pulseWidth - 1.0f);
      break;
    default:
      break;
  }
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
