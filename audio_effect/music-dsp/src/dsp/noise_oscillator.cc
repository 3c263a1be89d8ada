/*
 * Turns a per-thread pseudo-random sequence into white, pink or red noise, one sample per call.
 * Pink passes the white sample through one filter and red through two in series, both loaded with
 * the same coefficients. reset() clears the filters but does not rewind the sequence, which
 * oscillators on the same thread share.
 */
#include "music_dsp/dsp/noise_oscillator.h"

#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

void loadShapingFilter(IIRFilter& filter) {
  filter.setBCoefficients(
      std::vector<float>(NoiseOscillator::kShapingB.begin(), NoiseOscillator::kShapingB.end()));
  filter.setACoefficients(
      std::vector<float>(NoiseOscillator::kShapingA.begin(), NoiseOscillator::kShapingA.end()));
}

}  // namespace

std::int32_t nextNoiseRandom() {
  // Our own generator rather than the C library's, whose sequence differs
  // between platforms.
  thread_local std::uint32_t state = 1u;
  state = state * 214013u + 2531011u;
  // Bits 16 to 30 give 0 to 32767; the first call reaches state 2745024 and returns 41.
  return static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
}

NoiseOscillator::NoiseOscillator(int mode) : noiseMode(mode), pinkingFilter(6), reddeningFilter(6) {
  loadShapingFilter(pinkingFilter);
  loadShapingFilter(reddeningFilter);
}

void NoiseOscillator::reset() {
  pinkingFilter.reset();
  reddeningFilter.reset();
}

float NoiseOscillator::getNextSample() {
  const float w = static_cast<float>(nextNoiseRandom()) / 32767.0f * 2.0f - 1.0f;
  switch (noiseMode) {
    case Pink:
      return 0.25f * pinkingFilter.processSample(w);
    case Red:
      // Red advances the pinking filter too, and the 0.25 scaling applies at both stages.
      return 0.25f * reddeningFilter.processSample(0.25f * pinkingFilter.processSample(w));
    default:
      return w;
  }
}

std::unique_ptr<NoiseOscillator> makeNoiseOscillator(int mode) {
  return std::make_unique<NoiseOscillator>(mode);
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
