/*
 * Filters one sample at a time through two integrators in a feedback loop, which yields high-pass,
 * band-pass and low-pass signals together; the chosen type returns one of these or a mix. Changes
 * of type, rate, cutoff or gain end in updateCoefficient(), which gives both integrators the same
 * g, while reset() clears only their states.
 */
#include "music_dsp/dsp/state_variable_filter.h"

#include <cmath>
#include <limits>

#include "music_dsp/dsp/frequency_warping.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

StateVariableFilter::StateVariableFilter(FilterType type_, bool fastTangent_)
    : type(type_), fastTangent(fastTangent_) {}

void StateVariableFilter::reset() {
  integrator1.state = 0.0f;
  integrator2.state = 0.0f;
}

void StateVariableFilter::setType(FilterType newType) {
  if (newType == type) return;
  type = newType;
  updateCoefficient();
}

void StateVariableFilter::setSampleRate(double hz) {
  sampleRate = hz;
  updateCoefficient();
}

void StateVariableFilter::setCutoffFrequency(float hz) {
  if (hz == cutoffHz) return;
  cutoffHz = hz;
  updateCoefficient();
}

void StateVariableFilter::setGain(float k) {
  if (k == gain) return;
  gain = k;
  switch (type) {
    case FilterType::Bell: shelfFactor = 1.0f / std::sqrt(k); break;
    // The output mix uses up to the fourth power of this: a gain of 16 gives 2 here, then 4 on the
    // band-pass and 16 on the high-pass part.
    case FilterType::HighShelf: shelfFactor = std::pow(k, 0.25f); break;
    case FilterType::LowShelf: shelfFactor = std::pow(k, -0.25f); break;
    default: shelfFactor = 1.0f; break;
  }
  updateCoefficient();
}

void StateVariableFilter::updateCoefficient() {
  const float fs2 = static_cast<float>(2.0 * sampleRate);
  float warped = prewarp(hzToRadians(cutoffHz), sampleRate, fastTangent);
  // A shelf's corner moves with its gain, so a gain change needs a new g as well.
  if (type == FilterType::HighShelf || type == FilterType::LowShelf) warped *= shelfFactor;
  const float g = warped / fs2;
  integrator1.g = g;
  integrator2.g = g;
}

float StateVariableFilter::processSample(float x) {
  const float a = shelfFactor;
  const float r = type == FilterType::Bell ? resonance * a : resonance;
  const float g = integrator1.g;
  const float s1 = integrator1.state;
  const float s2 = integrator2.state;
  // The high-pass value depends on integrator outputs that depend on it in turn; solving for it
  // from the two stored states avoids a one-sample delay in the loop.
  const float hp = (x - (2.0f * r + g) * s1 - s2) / (1.0f + 2.0f * r * g + g * g);
  const float bp = integrator1.step(hp);
  const float lp = integrator2.step(bp);
  const float bpn = 2.0f * r * bp;
  // Without this, one NaN or infinite input would stay in the states for good.
  if (!std::isfinite(integrator1.state) || !std::isfinite(integrator2.state)) reset();
  // A decaying input would otherwise leave the states circling among the
  // denormals, every later sample of silence on the processor's slow path.
  for (auto* integrator : {&integrator1, &integrator2}) {
    if (std::fabs(integrator->state) < std::numeric_limits<float>::min()) integrator->state = 0.0f;
  }
  switch (type) {
    case FilterType::LowPass: return lp;
    case FilterType::HighPass: return hp;
    case FilterType::BandPass: return bp;
    case FilterType::NormalisedBandPass: return bpn;
    case FilterType::Bell: return x + (gain - 1.0f) * bpn;
    case FilterType::HighShelf: {
      const float a2 = a * a;
      return lp + a2 * bpn + a2 * a2 * hp;
    }
    case FilterType::LowShelf: {
      // The factor is an inverse here, so dividing restores the gain: 16 gives 0.5, a2 is 0.25,
      // and the low-pass part is multiplied by 16.
      const float a2 = a * a;
      return lp / (a2 * a2) + bpn / a2 + hp;
    }
    case FilterType::AllPass: return x - 2.0f * bpn;
    case FilterType::Notch: return x - bpn;
    case FilterType::Morph:
      return morph >= 0.0f ? bpn + morph * (hp - bpn) : bpn + morph * (-lp - bpn);
    default: return 0.0f;
  }
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
