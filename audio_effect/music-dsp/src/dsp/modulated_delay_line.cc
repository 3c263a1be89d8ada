#include "music_dsp/dsp/modulated_delay_line.h"

#include <algorithm>
#include <cmath>

#include "music_dsp/dsp/waveform_generation.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// A non-finite setting would sweep the read position through NaN; such a
// value leaves the old one in place.
bool usable(float v) { return std::isfinite(v); }

}  // namespace

ModulatedDelayLine::ModulatedDelayLine(std::int32_t capacity)
    : storage(0.0, capacity),
      table(generateWaveform(kTableSize, createWaveformGenerator(WaveformType::Sine, 1))) {}

void ModulatedDelayLine::setCapacity(std::int32_t capacity) {
  if (capacity == storage.getCapacity()) {
    clear();
    return;
  }
  storage = InterpolatingFeedbackAudioDelayLine(0.0, capacity);
  clear();
}

void ModulatedDelayLine::setSampleRate(double fs) {
  if (!(fs > 0.0) || !std::isfinite(fs)) return;
  sampleRate = fs;
  phaseIncrement = static_cast<float>(rateHz / fs);
  delaySamples = static_cast<float>(delayMs * fs / 1000.0);
  depthSamples = static_cast<float>(depthMs * fs / 1000.0);
}

void ModulatedDelayLine::setDelayMs(float ms) {
  // Owners hand their settings over every sample; a setting that has not
  // moved costs nothing.
  if (!usable(ms) || ms == delayMs) return;
  ms = std::max(ms, 0.0f);
  delayMs = ms;
  depthMs = std::min(depthMs, delayMs);
  delaySamples = static_cast<float>(ms * sampleRate / 1000.0);
  depthSamples = std::min(depthSamples, delaySamples);
}

void ModulatedDelayLine::setDepthMs(float ms) {
  if (!usable(ms) || (ms == depthMs && ms <= delayMs)) return;
  ms = std::max(ms, 0.0f);
  depthMs = std::min(ms, delayMs);
  depthSamples = std::min(static_cast<float>(ms * sampleRate / 1000.0), delaySamples);
}

void ModulatedDelayLine::setRateHz(float hz) {
  if (!usable(hz) || hz == rateHz) return;
  rateHz = hz;
  phaseIncrement = static_cast<float>(hz / sampleRate);
}

float ModulatedDelayLine::modulation(float phaseOffset) const {
  return readTable(table, static_cast<double>(phase) + phaseOffset);
}

float ModulatedDelayLine::modulatedDelaySamples(float phaseOffset) const {
  float d = delaySamples - depthSamples * modulation(phaseOffset);
  if (d < 0.0f) {
    underflow = true;
    d = 0.0f;
  }
  return d;
}

float ModulatedDelayLine::read(float x, float phaseOffset) const {
  return storage.readAtDelay(x, modulatedDelaySamples(phaseOffset));
}

void ModulatedDelayLine::write(float x) {
  // A non-finite sample would stay in the line for its whole length.
  storage.process(std::isfinite(x) ? x : 0.0f);
  phase += phaseIncrement;
  if (phase >= 1.0f) phase -= 1.0f;
  if (!(phase >= 0.0f && phase < 1.0f)) phase -= std::floor(phase);
}

void ModulatedDelayLine::clear() {
  phase = 0.0f;
  storage.clear();
  underflow = false;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
