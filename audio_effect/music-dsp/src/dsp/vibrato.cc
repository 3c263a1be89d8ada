/*
 * Adds vibrato to a stereo pair by reading two modulated delay lines and mixing the result with
 * the dry input. The setters only store rate and depth; processStereo() passes them to both lines
 * when the modulation reaches or crosses zero.
 */
#include "music_dsp/dsp/vibrato.h"

#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr std::int32_t kCapacity = 2400;

}  // namespace

Vibrato::Vibrato() : lines{ModulatedDelayLine(kCapacity), ModulatedDelayLine(kCapacity)} {
  // Differ from the stored values, so the depth is computed from both.
  setRateHz(1.0f);
  setDepthSemitones(1.0f);
  setWetness(1.0f);
  for (auto& line : lines) line.setDelayMs(kDelayMs);
}

void Vibrato::setSampleRate(double fs) {
  if (!(fs > 0.0) || !std::isfinite(fs)) return;
  // The longest read, in samples, plus two spare. Capacity only grows and starts at kCapacity, so
  // lower sample rates keep the existing buffers.
  const double needed = std::ceil(kLongestReadMs * fs / 1000.0) + 2.0;
  const auto capacity = static_cast<std::int32_t>(std::fmax(needed, kCapacity));
  for (auto& line : lines) {
    if (line.getCapacity() < capacity) line.setCapacity(capacity);
    line.setSampleRate(fs);
  }
}

void Vibrato::setRateHz(float hz) {
  if (hz == rateHz) return;
  rateHz = hz;
  updateDepthMs();
}

void Vibrato::setDepthSemitones(float semitones) {
  if (semitones == depthSemitones) return;
  depthSemitones = semitones;
  updateDepthMs();
}

void Vibrato::updateDepthMs() {
  // A delay swinging as D * sin(2 * pi * f * t) has a peak slope of 2 * pi * f * D, which is the
  // pitch ratio minus 1. Solved for D, one semitone at 1 Hz gives 0.0595 / 6.283 * 1000, about
  // 9.46 ms.
  depthMs = (std::pow(2.0f, depthSemitones / 12.0f) - 1.0f) / 6.2831855f / rateHz * 1000.0f;
}

void Vibrato::reset() {
  for (auto& line : lines) line.clear();
}

std::pair<float, float> Vibrato::processStereo(float left, float right) {
  const float m = lines[0].modulation(0.0f);
  // Near zero modulation a new depth barely moves the read position, whereas a change in mid-swing
  // would make the delay jump. An exact zero counts from either side.
  if ((lastModulation <= 0.0f && m >= 0.0f) || (lastModulation >= 0.0f && m <= 0.0f)) {
    for (auto& line : lines) {
      line.setRateHz(rateHz);
      line.setDepthMs(depthMs);
    }
  }
  const float wetL = lines[0].read(left, 0.0f);
  const float wetR = lines[1].read(right, 0.0f);
  lines[0].write(left);
  lines[1].write(right);
  lastModulation = m;
  return {wetL * wetness + left * (1.0f - wetness), wetR * wetness + right * (1.0f - wetness)};
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
